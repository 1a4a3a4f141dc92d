#include "platform/FileVersion.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/LocalPath.h"

namespace {

// Note sections larger than this are not read: a version note is 36 bytes.
constexpr uint64_t kMaxNoteSection = 64 * 1024;
// Files with more section headers than this are not searched.
constexpr uint64_t kMaxSections = 4096;

// Reads Size bytes at Offset into Out; false when the file has fewer.
using TReadAt = std::function<bool(uint64_t Offset, size_t Size, std::string& Out)>;

// Copied with memcpy because the buffer need not be aligned for a uint32_t; the caller makes sure
// that four bytes exist at this offset.
uint32_t Word(const std::string& s, size_t at)
{
    uint32_t v;
    std::memcpy(&v, s.data() + at, sizeof v);
    return v;
}

// Name and descriptor are padded to 4 bytes: 5 gives 8, 8 stays 8. The 64-bit argument keeps a
// 32-bit size near its maximum from wrapping to 0.
size_t Align4(uint64_t n) { return static_cast<size_t>((n + 3) & ~uint64_t{3}); }

// The version in one note section's bytes, if it holds ours.
bool FindInNotes(const std::string& notes, TFileVersion& out)
{
    size_t at = 0;
    // The subtraction cannot wrap, since at moves on only after the remaining bytes were checked;
    // 12 is the size of a note's three header words.
    while (notes.size() - at >= 12) {
        const uint64_t nameSize = Word(notes, at), descSize = Word(notes, at + 4);
        const uint32_t type = Word(notes, at + 8);
        at += 12;
        if (Align4(nameSize) > notes.size() - at) return false;
        const size_t nameAt = at;
        at += Align4(nameSize);
        if (Align4(descSize) > notes.size() - at) return false;
        const size_t descAt = at;
        at += Align4(descSize);
        // The 8 bytes compared are the seven letters and their terminating zero.
        if (type == kVersionNoteType && nameSize == 8 && std::memcmp(notes.data() + nameAt, "Corvane", 8) == 0 &&
            descSize == 16 && Word(notes, descAt) == kVersionSignature && Word(notes, descAt + 4) == kVersionRecordFormat) {
            out.MS = Word(notes, descAt + 8);
            out.LS = Word(notes, descAt + 12);
            return true;
        }
    }
    return false;
}

// Only 64-bit ELF files in the host's byte order carry our records.
TFileVersion ReadElfVersion(uint64_t fileSize, const TReadAt& readAt)
{
    std::string buf;
    if (!readAt(0, sizeof(Elf64_Ehdr), buf)) return {};
    Elf64_Ehdr eh;
    std::memcpy(&eh, buf.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return {};
    const unsigned char hostOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    if (eh.e_ident[EI_DATA] != hostOrder || eh.e_shentsize != sizeof(Elf64_Shdr)) return {};
    const uint64_t count = eh.e_shnum;
    // Comparing e_shoff first keeps the subtraction from wrapping, and the cap on count keeps the
    // product small.
    if (count == 0 || count > kMaxSections || eh.e_shoff > fileSize || count * sizeof(Elf64_Shdr) > fileSize - eh.e_shoff)
        return {};
    std::string table;
    if (!readAt(eh.e_shoff, static_cast<size_t>(count * sizeof(Elf64_Shdr)), table)) return {};
    for (uint64_t i = 0; i < count; ++i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, table.data() + i * sizeof sh, sizeof sh);
        if (sh.sh_type != SHT_NOTE || sh.sh_size == 0 || sh.sh_size > kMaxNoteSection) continue;
        // A section that does not fit in the file is skipped, so a later one can still give the
        // version.
        if (sh.sh_offset > fileSize || sh.sh_size > fileSize - sh.sh_offset) continue;
        std::string notes;
        if (!readAt(sh.sh_offset, static_cast<size_t>(sh.sh_size), notes)) continue;
        TFileVersion v;
        if (FindInNotes(notes, v)) return v;
    }
    return {};
}

struct TFd {
    int Fd;
    ~TFd()
    {
        if (Fd >= 0) ::close(Fd);
    }
};

} // namespace

TFileVersion ReadVersionRecord(std::string_view bytes)
{
    return ReadElfVersion(bytes.size(), [bytes](uint64_t offset, size_t size, std::string& out) {
        if (offset > bytes.size() || size > bytes.size() - offset) return false;
        out.assign(bytes.substr(static_cast<size_t>(offset), size));
        return true;
    });
}

TFileVersion GetFileVersion(const std::string& FileName)
{
    const TFd file{::open(NativePathText(FileName).c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.Fd < 0) return {};
    struct stat st{};
    if (::fstat(file.Fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const int fd = file.Fd;
    return ReadElfVersion(static_cast<uint64_t>(st.st_size), [fd](uint64_t offset, size_t size, std::string& out) {
        out.assign(size, '\0');
        size_t got = 0;
        while (got < size) {
            const ssize_t n = ::pread(fd, out.data() + got, size - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            // Zero means the file ended before the size fstat gave; failing here keeps the zero
            // fill from being parsed as data.
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    });
}

std::string VersionText(const TFileVersion& v)
{
    return std::to_string(v.MS >> 16) + "." + std::to_string(v.MS & 0xFFFF) + "." + std::to_string(v.LS >> 16) + "." +
           std::to_string(v.LS & 0xFFFF);
}
