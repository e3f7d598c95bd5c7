// A program that a test starts (the harness, mostly), with the environment
// the test gives it and its standard error in a file; killed at the end of
// the test if it still runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tunnelry::test {

class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                 const std::filesystem::path& errorFile);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool running() const { return pid_ > 0 && !status_; }
    pid_t pid() const { return pid_; }
    // Waits for the end: the exit status, -1 for a signal, none while it runs.
    std::optional<int> waitFor(std::chrono::seconds timeout);
    void terminate();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace tunnelry::test
