// A program that a test starts (the harness, mostly), with the environment
// the test gives it and its standard error, and its standard output if the
// test wants it, in a file; killed at the end of the test if it still runs.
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
    // The output file may be the error file; both are appended to.
    ChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                 const std::filesystem::path& errorFile, const std::filesystem::path& outputFile = {});
    // Standard input and output both on the descriptor (one end of a socket
    // pair, say), standard error in the file.
    ChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                 int inputAndOutput, const std::filesystem::path& errorFile);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool running() const { return pid_ > 0 && !status_; }
    pid_t pid() const { return pid_; }
    // Waits for the end: the exit status, -1 for a signal, none while it runs.
    std::optional<int> waitFor(std::chrono::seconds timeout);
    void terminate();
    // Ends it the way a person does, with SIGTERM, and waits for the end.
    std::optional<int> stop(std::chrono::seconds timeout);

    // The test's own environment, for a child that gets it unchanged.
    static std::vector<std::string> inheritedEnvironment();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace tunnelry::test
