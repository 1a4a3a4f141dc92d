#pragma once
// Ed25519 signatures and SHA-256 digests, by OpenSSL. Keys travel as text: a
// public key is the base64 form of its 32 raw bytes; a private key is a PEM
// (PKCS #8) file as OpenSSL writes it. A signature is 64 raw bytes, or its
// base64 text in a ".sig" file.
#include <string>

// The SHA-256 digest of data as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const std::string& data);

// Standard base64 (with "=" padding) of raw bytes, and back. Decoding skips
// blanks and line breaks; false for any other text that is not base64.
std::string Base64Encode(const std::string& raw);
bool Base64Decode(const std::string& text, std::string& raw);

// Whether signature (64 raw bytes) is a valid Ed25519 signature of message by
// the public key given as base64 text. False for a malformed key or signature.
bool VerifyEd25519(const std::string& publicKeyBase64, const std::string& message, const std::string& signature);

struct TEd25519KeyPair {
    std::string PrivatePem;      // PKCS #8 PEM text
    std::string PublicKeyBase64; // 32 raw bytes in base64
};

// A new key pair from the system's random source. Raises std::runtime_error.
TEd25519KeyPair GenerateEd25519();
// The public key (base64) of a private key in PEM text; raises std::runtime_error.
std::string Ed25519PublicOf(const std::string& privatePem);
// The 64-byte signature of message by the private key in PEM text; raises std::runtime_error.
std::string SignEd25519(const std::string& privatePem, const std::string& message);
