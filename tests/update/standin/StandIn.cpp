// A stand-in for the program in the replacement test. It notes its version in
// "standin-marker.txt" beside its executable, then runs until its standard
// input ends (the test ends it by closing that pipe; started without one, it
// ends at once).
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

int main()
{
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return 1;
    std::string path(exe, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/') + 1) + "standin-marker.txt";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    const std::string line = std::string(STANDIN_VERSION) + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    char buf[256];
    while (::read(0, buf, sizeof buf) > 0) {
    }
    return written ? 0 : 1;
}
