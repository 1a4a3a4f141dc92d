/*
 * Starts a program as a detached grandchild and still learns whether its exec worked. The parent
 * forks a child, which opens a new session, forks again and exits at once; the grandchild
 * redirects its standard streams, closes other descriptors and calls execve. A close-on-exec pipe
 * links the grandchild to the parent: the parent first reaps the child, then reads the pipe, and
 * turns a failed fork or a received errno value into an exception.
 */
#include "platform/ProcessStart.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

void TSystemProcessStarter::StartDetached(const std::vector<std::string>& Argv)
{
    if (Argv.empty() || Argv[0].empty() || Argv[0][0] != '/')
        throw std::runtime_error("无法启动程序: no absolute program path");
    // Everything the children use is made before fork: after it, only
    // async-signal-safe calls.
    std::vector<char*> argv;
    for (const std::string& a : Argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error(std::string("无法启动程序: ") + std::strerror(errno));

    const pid_t child = ::fork();
    if (child < 0) {
        // Saved first, since close may change errno.
        const int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw std::runtime_error(std::string("无法启动程序: ") + std::strerror(err));
    }
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // If a standard stream was closed beforehand, open may return 0, 1 or 2, which must
            // stay open.
            if (null > 2) ::close(null);
        }
        // The script must hold none of our files or pipes open.
        const unsigned keep = static_cast<unsigned>(report[1]);
        // With keep at 5 this closes 3 and 4, and the next call closes 6 upwards; with keep at 3
        // there is nothing below it to close.
        if (keep > 3) ::close_range(3, keep - 1, 0);
        ::close_range(keep + 1, ~0U, 0);
        ::execve(argv[0], argv.data(), environ);
        const int err = errno;
        if (::write(report[1], &err, sizeof err) < 0) {
            // Nobody to tell.
        }
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes on a successful exec (close-on-exec) or carries exec's error.
    int err = 0;
    ssize_t n;
    while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("无法启动程序 " + Argv[0] + ": the second fork failed");
    // Zero bytes read means that exec took place.
    if (n == static_cast<ssize_t>(sizeof err)) throw std::runtime_error("无法启动程序 " + Argv[0] + ": " + std::strerror(err));
}

int CurrentProcessId() { return static_cast<int>(::getpid()); }
