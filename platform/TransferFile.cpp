/*
 * Writes a transfer's bytes at given offsets through a file descriptor that the object owns from
 * constructor to destructor. WriteAt counts the bytes it is asked to write and, once the count
 * reaches kDiskCheckBytes, has CheckFreeSpace query the drive before it writes on. System failures
 * become EInOutError with the file's name.
 */
#include "platform/TransferFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "platform/LocalPath.h"

namespace {

std::string SystemMessage(int err)
{
    return std::strerror(err);
}

} // namespace

TTransferFile::TTransferFile(const std::string& Path, TOpen Mode, TDiskFreeQuery FreeBytes)
    : FPath(Path), FFreeBytes(FreeBytes ? std::move(FreeBytes) : TDiskFreeQuery(DiskFreeBytes))
{
    const int flags = Mode == TOpen::Keep ? O_RDWR | O_CREAT : O_WRONLY | O_CREAT | O_TRUNC;
    FFd = ::open(NativePathText(Path).c_str(), flags | O_CLOEXEC, 0666);
    if (FFd < 0) throw EInOutError("无法创建文件 " + Path + ": " + SystemMessage(errno));
}

TTransferFile::~TTransferFile()
{
    if (FFd >= 0) ::close(FFd);
}

int64_t TTransferFile::Length() const
{
    struct stat st{};
    if (::fstat(FFd, &st) != 0) throw EInOutError("无法读取文件 " + FPath + ": " + SystemMessage(errno));
    return static_cast<int64_t>(st.st_size);
}

void TTransferFile::Truncate(int64_t Size)
{
    if (::ftruncate(FFd, static_cast<off_t>(Size)) != 0)
        throw EInOutError("无法写入文件 " + FPath + ": " + SystemMessage(errno));
}

void TTransferFile::CheckFreeSpace()
{
    FSinceCheck = 0;
    const int64_t free = FFreeBytes(FPath);
    // An unknown amount (-1) does not stop the transfer.
    if (free >= 0 && free < kMinFreeDiskBytes) {
        // Set before the throw, so the caller can tell a full drive from other write errors.
        FOutOfSpace = true;
        throw EInOutError("磁盘剩余空间不足100MB(剩余" + std::to_string(free) + "字节),停止写入文件 " + FPath);
    }
}

void TTransferFile::WriteAt(int64_t Offset, const char* Data, size_t Size)
{
    if (Size == 0) return;
    // With writes of 1 MiB, the check runs before the first, the fifth and the ninth.
    if (FSinceCheck >= kDiskCheckBytes) CheckFreeSpace();
    FSinceCheck += static_cast<int64_t>(Size);
    // pwrite may take only part of the data, so the loop advances by what was written; an
    // interrupted call is repeated.
    while (Size > 0) {
        const ssize_t w = ::pwrite(FFd, Data, Size, static_cast<off_t>(Offset));
        if (w < 0) {
            if (errno == EINTR) continue;
            throw EInOutError("无法写入文件 " + FPath + ": " + SystemMessage(errno));
        }
        Data += w;
        Size -= static_cast<size_t>(w);
        Offset += w;
    }
}
