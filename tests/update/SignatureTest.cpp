// Digests, base64, Ed25519 and what the maker's signature of an update file binds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/Signature.h"
#include "tests/support/TempDir.h"
#include "tests/update/UpgradeFixture.h"
#include "update/Update.h"

namespace {

TUpdateList Entry(const std::string& name, const std::string& version, const std::string& date)
{
    TUpdateList item;
    item.LocalName = name;
    item.ListedVersion = version;
    item.ListedDate = date;
    return item;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(Sha256Hex, KnownDigests)
{
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Base64, Table)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\0\xff", 2), "AP8="}};
    for (const auto& [raw, text] : cases) {
        EXPECT_EQ(Base64Encode(raw), text);
        std::string back;
        ASSERT_TRUE(Base64Decode(text + "\r\n", back)) << text;
        EXPECT_EQ(back, raw);
    }
    const char* const bad[] = {"Zg=", "Z===", "Zg=a", "Zm9v!", "=Zg=", "Zm 9", "Zm9vYg==Zm9v"};
    for (const char* text : bad) {
        std::string out;
        EXPECT_FALSE(Base64Decode(text, out)) << text;
    }
}

TEST(Ed25519, SignsAndVerifies)
{
    const TEd25519KeyPair keys = GenerateEd25519();
    EXPECT_EQ(Ed25519PublicOf(keys.PrivatePem), keys.PublicKeyBase64);
    const std::string sig = SignEd25519(keys.PrivatePem, "message");
    ASSERT_EQ(sig.size(), 64u);
    EXPECT_TRUE(VerifyEd25519(keys.PublicKeyBase64, "message", sig));
    EXPECT_FALSE(VerifyEd25519(keys.PublicKeyBase64, "messagf", sig));
    EXPECT_FALSE(VerifyEd25519(GenerateEd25519().PublicKeyBase64, "message", sig));
    EXPECT_FALSE(VerifyEd25519(keys.PublicKeyBase64, "message", sig.substr(0, 63)));
    EXPECT_FALSE(VerifyEd25519("", "message", sig));
    EXPECT_FALSE(VerifyEd25519("not a key", "message", sig));
    EXPECT_FALSE(VerifyEd25519(Base64Encode(std::string(31, 'k')), "message", sig));
    EXPECT_THROW(SignEd25519("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", "m"), std::runtime_error);
}

TEST(UpdateSignature, MessageFramesEachField)
{
    EXPECT_EQ(UpdateSignedMessage("bin/app", "1.0.0.0", "2024/5/1", "ab"),
              "Corvane update file 1\n7:bin/app\n7:1.0.0.0\n8:2024/5/1\n2:ab\n");
    // Moving bytes from one field to the next changes the message.
    EXPECT_NE(UpdateSignedMessage("a\n1:b", "c", "d", "e"), UpdateSignedMessage("a", "b", "c\n1:d", "e"));
}

TEST(UpdateSignature, BindsNameVersionDateAndBody)
{
    const std::string body = "file body";
    const std::string sig = SignatureFor(MakerKeys(), "bin/app", "1.2.0.0", "2024/5/1", body);
    const std::string key = MakerKeys().PublicKeyBase64;
    EXPECT_TRUE(VerifyUpdateFile(key, Entry("bin/app", "1.2.0.0", "2024/5/1"), body, sig));
    EXPECT_FALSE(VerifyUpdateFile(key, Entry("bin/other", "1.2.0.0", "2024/5/1"), body, sig));
    EXPECT_FALSE(VerifyUpdateFile(key, Entry("bin/app", "1.3.0.0", "2024/5/1"), body, sig));
    EXPECT_FALSE(VerifyUpdateFile(key, Entry("bin/app", "1.2.0.0", "2024/5/2"), body, sig));
    // The texts as listed are signed, not the values read from them.
    EXPECT_FALSE(VerifyUpdateFile(key, Entry("bin/app", "1.2.0.00", "2024/5/1"), body, sig));
    EXPECT_FALSE(VerifyUpdateFile(key, Entry("bin/app", "1.2.0.0", "2024/5/1"), body + " ", sig));
    EXPECT_FALSE(VerifyUpdateFile(key, Entry("bin/app", "1.2.0.0", "2024/5/1"), body, ""));
    EXPECT_FALSE(VerifyUpdateFile(GenerateEd25519().PublicKeyBase64, Entry("bin/app", "1.2.0.0", "2024/5/1"), body, sig));
}

TEST(SignTool, SignsWhatTheProgramAccepts)
{
    TTempDir dir;
    const std::string tool = CORVANE_SIGN_TOOL;
    const std::string keyFile = dir.Native() + "/maker.pem";
    const std::string file = dir.Native() + "/app.bin";
    std::ofstream(file, std::ios::binary) << "the new program";
    ASSERT_EQ(std::system((tool + " keygen '" + keyFile + "' > '" + dir.Native() + "/public.txt'").c_str()), 0);
    EXPECT_EQ(std::filesystem::status(keyFile).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::string publicKey = ReadFile(dir.Native() + "/public.txt");
    ASSERT_FALSE(publicKey.empty());
    publicKey.pop_back();
    // An existing key is never overwritten.
    EXPECT_NE(std::system((tool + " keygen '" + keyFile + "' 2>/dev/null >/dev/null").c_str()), 0);

    const std::string sign = tool + " sign '" + keyFile + "' bin/app 1.2.0.0 2024/5/1 '" + file + "'";
    ASSERT_EQ(std::system((sign + " > '" + dir.Native() + "/section.txt' 2>/dev/null").c_str()), 0);
    EXPECT_EQ(ReadFile(dir.Native() + "/section.txt"),
              "[corvane/bin/app]<ver>1.2.0.0</ver><date>2024/5/1</date><url>URL</url>"
              "<description>DESCRIPTION</description>[/corvane/bin/app]\n");
    EXPECT_TRUE(VerifyUpdateFile(publicKey, Entry("bin/app", "1.2.0.0", "2024/5/1"), "the new program",
                                 ReadFile(file + ".sig")));

    // Texts the program would not read are refused before anything is signed.
    for (const char* args : {"bin/app 1.2.0 2024/5/1", "bin/app 1.2.0.0 2024/5/32", "../app 1.2.0.0 2024/5/1"})
        EXPECT_NE(std::system((tool + " sign '" + keyFile + "' " + args + " '" + file + "' 2>/dev/null").c_str()), 0) << args;
}
