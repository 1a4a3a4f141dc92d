#pragma once
// The file a download writes its body into while it arrives (one per transfer,
// closed with the object). Writes are positioned, so a ranged transfer can put
// each piece where it belongs, and they stop with an error before the disk is
// full: the free space is looked at when the first byte is written and again
// after every kDiskCheckBytes, so an endless body ends the transfer instead of
// filling the drive.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Free bytes for the user on the drive that holds a local path, -1 when unknown
// (DiskFreeBytes; tests give their own).
using TDiskFreeQuery = std::function<int64_t(const std::string& Path)>;

class TTransferFile {
public:
    // How often (in bytes written) the free space is looked at again.
    static constexpr int64_t kDiskCheckBytes = 4ll * 1024 * 1024;

    enum class TOpen {
        Keep,  // opened for reading and writing with its bytes, created when missing
        Empty, // created, or emptied when it exists
    };

    // Path is a local path text. FreeBytes empty: DiskFreeBytes. Raises
    // EInOutError naming the file when it cannot be opened.
    TTransferFile(const std::string& Path, TOpen Mode, TDiskFreeQuery FreeBytes = {});
    ~TTransferFile();
    TTransferFile(const TTransferFile&) = delete;
    TTransferFile& operator=(const TTransferFile&) = delete;

    int64_t Length() const;
    void Truncate(int64_t Size);
    // Writes all of Data at Offset. Raises EInOutError when the write fails or
    // when the drive has less than kMinFreeDiskBytes free (nothing is written then).
    void WriteAt(int64_t Offset, const char* Data, size_t Size);
    const std::string& Path() const { return FPath; }
    // Whether a write was refused because the drive was nearly full.
    bool OutOfSpace() const { return FOutOfSpace; }

private:
    void CheckFreeSpace();

    std::string FPath;
    TDiskFreeQuery FFreeBytes;
    int FFd = -1;
    bool FOutOfSpace = false;
    // Bytes written since the free space was last looked at; starts full so
    // that the first write looks.
    int64_t FSinceCheck = kDiskCheckBytes;
};
