#pragma once
#include <stdexcept>
#include <string>

// A file that cannot be created, written, opened or read. The message is the
// text the user sees (in the log or a message box).
class EInOutError : public std::runtime_error {
public:
    explicit EInOutError(const std::string& message) : std::runtime_error(message) {}
};

// Memory for a table that cannot grow.
class EOutOfMemory : public std::runtime_error {
public:
    explicit EOutOfMemory(const std::string& message) : std::runtime_error(message) {}
};
