// corvane-sign: the maker's tool for publishing an update.
//
//   corvane-sign keygen PRIVATE.pem
//       makes a key pair, writes the private key (readable by its owner only)
//       and prints the public key that the program carries.
//   corvane-sign pubkey PRIVATE.pem
//       prints the public key of a private key.
//   corvane-sign sign PRIVATE.pem NAME VERSION DATE FILE
//       signs FILE as the listed file NAME with the list's <ver> and <date>
//       texts, writes FILE.sig and prints the section for the update list.
//   corvane-sign verify PUBLICKEY NAME VERSION DATE FILE
//       checks FILE.sig as the program does.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/Signature.h"
#include "text/StrLib.h"
#include "update/OnlineUpgrade.h"
#include "update/Update.h"

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& data, bool secret)
{
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (secret ? O_EXCL : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, secret ? 0600 : 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path + (secret ? " (it must not exist yet)" : ""));
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path);
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) throw std::runtime_error("cannot write " + path);
}

// The texts of a list entry must read back as the program reads them.
void CheckEntry(const std::string& name, const std::string& version, const std::string& date)
{
    if (!UsableUpdateName(name))
        throw std::runtime_error("'" + name + "' is no name the program updates (letters, digits, . _ - / only, "
                                 "no empty, . or .. level, not ending in _)");
    TFileVersion v;
    StrToVersion(version, v);
    if (version.empty()) throw std::runtime_error("the version must not be empty");
    StrToListDate(date);
}

TUpdateList Entry(const std::string& name, const std::string& version, const std::string& date)
{
    TUpdateList item;
    item.LocalName = name;
    item.ListedVersion = version;
    item.ListedDate = date;
    return item;
}

int Usage()
{
    std::cerr << "usage:\n"
                 "  corvane-sign keygen PRIVATE.pem\n"
                 "  corvane-sign pubkey PRIVATE.pem\n"
                 "  corvane-sign sign PRIVATE.pem NAME VERSION DATE FILE\n"
                 "  corvane-sign verify PUBLICKEY NAME VERSION DATE FILE\n";
    return 2;
}

int Main(int argc, char** argv)
{
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    if (command == "keygen" && argc == 3) {
        const TEd25519KeyPair pair = GenerateEd25519();
        WriteFile(argv[2], pair.PrivatePem, true);
        std::cout << pair.PublicKeyBase64 << "\n";
        return 0;
    }
    if (command == "pubkey" && argc == 3) {
        std::cout << Ed25519PublicOf(ReadFile(argv[2])) << "\n";
        return 0;
    }
    if ((command == "sign" || command == "verify") && argc == 7) {
        const std::string name = argv[3], version = argv[4], date = argv[5], file = argv[6];
        CheckEntry(name, version, date);
        const std::string body = ReadFile(file);
        const TUpdateList item = Entry(name, version, date);
        if (command == "verify") {
            const bool ok = VerifyUpdateFile(argv[2], item, body, ReadFile(file + ".sig"));
            std::cout << (ok ? "good signature\n" : "BAD signature\n");
            return ok ? 0 : 1;
        }
        const std::string message = UpdateSignedMessage(name, version, date, Sha256Hex(body));
        WriteFile(file + ".sig", Base64Encode(SignEd25519(ReadFile(argv[2]), message)) + "\n", false);
        if (static_cast<int64_t>(body.size()) > kMaxUpdateBody)
            std::cerr << "warning: the program downloads no file larger than " << kMaxUpdateBody << " bytes\n";
        const std::string key = LowerAscii(std::string(kUpdateProductKey) + "/" + name.substr(0, kVerInfoNameMax));
        std::cout << "[" << key << "]<ver>" << version << "</ver><date>" << date << "</date><url>URL</url>"
                  << "<description>DESCRIPTION</description>[/" << key << "]\n";
        std::cerr << "wrote " << file << ".sig: publish it at URL.sig\n";
        return 0;
    }
    return Usage();
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return Main(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "corvane-sign: " << e.what() << "\n";
        return 1;
    }
}
