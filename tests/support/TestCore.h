// Fixtures without Qt, shared by every suite: a private folder per test,
// whole-file reads and writes, a command run to its end, and what a test
// main does before the tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tunnelry::test {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end of the test.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The file's bytes; empty when it cannot be read, which the tests compare
// against rather than stop at.
std::string readFile(const fs::path& path);

// Writes the whole file with exactly these permissions, making its folder;
// throws when it cannot, so that a test never goes on with a missing fixture.
// Returns the path, for the tests that hand it on as a string.
std::string writeFile(const fs::path& path, const std::string& content, mode_t mode = 0644);

// A shell script of the test's own: "#!/bin/sh", then the body.
std::string writeScript(const fs::path& path, const std::string& body, mode_t mode = 0755);

// A program run to its end with standard input on /dev/null; a name without
// a slash is looked up in PATH. No shell comes between, so arguments need no
// quoting.
struct CommandResult {
    int status = -1;  // the exit status; -1 when it could not start or a signal ended it
    std::string output;
    std::string errors;
};
// The environment is the test's own unless one is given.
CommandResult runCommand(const std::vector<std::string>& arguments);
CommandResult runCommand(const std::vector<std::string>& arguments, const std::vector<std::string>& environment);

// Asks again every 20 ms until the condition holds or the time is up, for
// the suites that have no event loop to spin meanwhile.
bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// What the descriptor says until it ends or the time is up, or until enough,
// asked before each read with what was said so far, holds. The descriptor
// is left non-blocking.
std::string readUntilEnd(int fd, std::chrono::milliseconds timeout,
                         const std::function<bool(const std::string& said)>& enough = {});

// True when ctest only asks the executable for its list of tests, which a
// main that first enters namespaces of its own answers without them.
bool listsTestsOnly(int argc, char** argv);

// Keeps the machine's own home, settings and proxies out of the tests' reach:
// a private home and XDG folders for this run, which the returned guard
// removes.
class PrivateHome {
public:
    PrivateHome();
    ~PrivateHome();
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

private:
    std::string path_;
};

// The main of a suite that needs no Qt: a private home, then every test.
int runTestsWithoutQt(int argc, char** argv);

}  // namespace tunnelry::test
