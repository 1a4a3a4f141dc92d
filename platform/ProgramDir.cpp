#include "platform/ProgramDir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/LocalPath.h"

namespace {

std::filesystem::path DataHome()
{
    // An empty or relative value is passed over, here and for HOME.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return std::filesystem::path(xdg);
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / ".local" / "share";
    return std::filesystem::temp_directory_path();
}

// Once the file is replaced or removed, the link names it with " (deleted)"
// appended: so it is read once, at the latest when the program starts.
const std::filesystem::path& Executable()
{
    static const std::filesystem::path exe = [] {
        std::error_code ec;
        std::filesystem::path read = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::filesystem::path() : read;
    }();
    return exe;
}

[[maybe_unused]] const std::filesystem::path& gReadAtStart = Executable();

} // namespace

std::string ExecutablePath()
{
    return Executable().empty() ? std::string() : LocalText(Executable(), false);
}

std::string ExecutableDir()
{
    if (Executable().empty()) {
        std::error_code ec;
        return LocalText(std::filesystem::current_path(ec));
    }
    return LocalText(Executable().parent_path());
}

std::string ProgramFolder()
{
    const std::string exeDir = ExecutableDir();
    return ChooseProgramFolder(exeDir, ::access(NativePath(exeDir).c_str(), W_OK) == 0);
}

std::string ChooseProgramFolder(const std::string& ExeDir, bool ExeDirWritable)
{
    if (ExeDirWritable) return ExeDir;
    const std::filesystem::path data = DataHome() / "corvane";
    std::error_code ec;
    // A failure here is not reported; the path is returned all the same.
    std::filesystem::create_directories(data, ec);
    return LocalText(data);
}
