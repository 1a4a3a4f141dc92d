#pragma once
// Starting a program that outlives this one (the replacement script after an
// update): detached in a session of its own, with standard input, output and
// error on /dev/null, and never waited for.
#include <string>
#include <vector>

class TProcessStarter {
public:
    virtual ~TProcessStarter() = default;
    // Starts Argv[0] (an absolute path) with the arguments Argv; raises
    // std::runtime_error when it cannot be started.
    virtual void StartDetached(const std::vector<std::string>& Argv) = 0;
};

// The system's: fork, a new session, fork again (so the program is no child
// of ours and leaves no zombie), then exec.
class TSystemProcessStarter : public TProcessStarter {
public:
    void StartDetached(const std::vector<std::string>& Argv) override;
};

// This process's id (the one a replacement script waits for).
int CurrentProcessId();
