/*
 * Wraps OpenSSL for SHA-256, base64 and Ed25519 keys and signatures. Public keys leave and enter
 * as base64 text, so verification goes through Base64Decode before OpenSSL sees the key, while
 * signing parses the PEM text on each call. Verification answers false for bad input and for
 * OpenSSL failures alike; making keys and signing raise exceptions instead. OpenSSL objects are
 * held by owning pointers, so an early return or a throw frees them.
 */
#include "platform/Signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

namespace {

constexpr size_t kEd25519KeyBytes = 32;
constexpr size_t kEd25519SignatureBytes = 64;

struct TPkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct TMdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct TPkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct TBioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using TPkey = std::unique_ptr<EVP_PKEY, TPkeyFree>;
using TMdCtx = std::unique_ptr<EVP_MD_CTX, TMdCtxFree>;
using TPkeyCtx = std::unique_ptr<EVP_PKEY_CTX, TPkeyCtxFree>;
using TBio = std::unique_ptr<BIO, TBioFree>;

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

TPkey ReadPrivatePem(const std::string& pem)
{
    // The BIO reads pem in place without a copy, so pem must outlive it.
    TBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) throw std::runtime_error("out of memory reading the private key");
    TPkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    // PEM can hold other key types, such as RSA, so the type is checked as well as the parse.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        throw std::runtime_error("not an Ed25519 private key in PEM form");
    return key;
}

std::string RawPublicOf(EVP_PKEY* key)
{
    unsigned char raw[kEd25519KeyBytes];
    size_t len = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &len) != 1 || len != kEd25519KeyBytes)
        throw std::runtime_error("the public key cannot be read");
    return std::string(reinterpret_cast<const char*>(raw), len);
}

bool IsBase64Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

std::string Sha256Hex(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        // The high four bits come first: the byte 0xAF becomes af.
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

std::string Base64Encode(const std::string& raw)
{
    // Each started group of 3 bytes gives 4 characters, and EVP_EncodeBlock adds a NUL that its
    // result does not count. For 32 bytes this makes 4 * 11 + 1 = 45, cut to 44 below.
    std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), Bytes(raw), static_cast<int>(raw.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

bool Base64Decode(const std::string& text, std::string& raw)
{
    std::string compact;
    for (char c : text)
        if (!IsBase64Blank(c)) compact += c;
    const size_t n = compact.size();
    if (n % 4 != 0) return false;
    size_t pad = 0;
    if (n >= 1 && compact[n - 1] == '=') pad = 1;
    if (n >= 2 && compact[n - 2] == '=') {
        // An = followed by another character in the last place is no padding.
        if (pad != 1) return false;
        pad = 2;
    }
    // An = before the padding fails here too, so only the last two places can hold one.
    for (size_t i = 0; i < n - pad; ++i) {
        const char c = compact[i];
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && c != '+' && c != '/') return false;
    }
    // 44 characters with one = give 33 bytes from the decoder and 32 once the padding is dropped.
    // From here on raw is overwritten, even if decoding then fails.
    raw.assign(n / 4 * 3 + 1, '\0');
    if (EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()), Bytes(compact), static_cast<int>(n)) < 0) return false;
    // EVP_DecodeBlock counts the padding as zero bytes.
    raw.resize(n / 4 * 3 - pad);
    return true;
}

bool VerifyEd25519(const std::string& publicKeyBase64, const std::string& message, const std::string& signature)
{
    std::string rawKey;
    if (!Base64Decode(publicKeyBase64, rawKey) || rawKey.size() != kEd25519KeyBytes) return false;
    if (signature.size() != kEd25519SignatureBytes) return false;
    TPkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, Bytes(rawKey), rawKey.size()));
    if (!key) return false;
    TMdCtx ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 hashes the message itself; it also needs the whole
    // message in one call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), Bytes(signature), signature.size(), Bytes(message), message.size()) == 1;
}

TEd25519KeyPair GenerateEd25519()
{
    TPkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* made = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1)
        throw std::runtime_error("an Ed25519 key pair cannot be made");
    // Takes ownership at once, so the throws below do not leak the key.
    TPkey key(made);
    TBio bio(BIO_new(BIO_s_mem()));
    // No cipher or passphrase is given, so the PEM text is unencrypted.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("the private key cannot be written");
    char* data = nullptr;
    // data points into the BIO's own memory, so the text is copied while bio lives.
    const long len = BIO_get_mem_data(bio.get(), &data);
    TEd25519KeyPair pair;
    pair.PrivatePem.assign(data, static_cast<size_t>(len));
    pair.PublicKeyBase64 = Base64Encode(RawPublicOf(key.get()));
    return pair;
}

std::string Ed25519PublicOf(const std::string& privatePem)
{
    const TPkey key = ReadPrivatePem(privatePem);
    return Base64Encode(RawPublicOf(key.get()));
}

std::string SignEd25519(const std::string& privatePem, const std::string& message)
{
    const TPkey key = ReadPrivatePem(privatePem);
    TMdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        throw std::runtime_error("the signature cannot be made");
    unsigned char sig[kEd25519SignatureBytes];
    size_t len = sizeof sig;
    if (EVP_DigestSign(ctx.get(), sig, &len, Bytes(message), message.size()) != 1 || len != sizeof sig)
        throw std::runtime_error("the signature cannot be made");
    return std::string(reinterpret_cast<const char*>(sig), len);
}
