// Small stand-ins for the platform pieces that the privileged subsystem's
// tests do not exercise, a recording log, a main loop that queues the
// hand-overs until the test runs them, and a plain text view; plus stub
// commands in a private folder.
#pragma once

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/AppDelegate.h"
#include "platform/Platform.h"

namespace tunnelry::test {

// Writers on several threads may share one log; the mutex keeps the lines whole and in the order
// in which they arrived.
class RecordingLog : public platform::Log {
public:
    void write(const std::string& line) override
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
        if (echo)
            std::fprintf(stderr, "%s\n", line.c_str());
    }
    // Returns a copy, so a test compares a snapshot while other threads go on writing.
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Also prints each line to standard error. It is a plain flag outside the lock, so set it
    // before other threads start writing.
    bool echo = false;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The thread that builds it is the main thread; hand-overs wait in a queue
// until runPending().
class QueuedMainLoop : public platform::MainLoop {
public:
    // The delay is dropped and calls run strictly in the order they were queued: one with a 500 ms
    // delay runs before an immediate one that was pushed after it.
    void performAfterDelay(std::chrono::milliseconds, std::function<void()> call) override { push(std::move(call)); }
    void performOnMainThread(std::function<void()> call) override { push(std::move(call)); }
    // Runs on a real detached thread that nothing joins, so whatever the call captures must live
    // until it has finished.
    void performInBackground(std::function<void()> call) override { std::thread(std::move(call)).detach(); }
    bool isMainThread() const override { return std::this_thread::get_id() == mainThread_; }

    std::size_t pending() const
    {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    void runPending()
    {
        // Goes on until the queue is empty, which includes calls queued by the calls being run.
        // One that queues itself again each time would keep this loop going forever.
        for (;;) {
            std::function<void()> call;
            {
                // The lock covers only taking the call out. Running it under the lock would
                // deadlock as soon as it queued another call, since push() takes the same mutex.
                std::lock_guard lock(mutex_);
                if (calls_.empty())
                    return;
                call = std::move(calls_.front());
                calls_.pop_front();
            }
            call();
        }
    }

private:
    void push(std::function<void()> call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    const std::thread::id mainThread_ = std::this_thread::get_id();
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
};

class PlainTextView : public platform::TextView {
public:
    void setHidden(bool hidden) override { hidden_ = hidden; }
    bool isHidden() const override { return hidden_; }
    void setString(const std::string& text) override { text_ = text; }
    std::string string() const override { return text_; }
    void appendString(const std::string& text) override
    {
        // Throws before the text is touched, so a failed append leaves the earlier content intact.
        if (failing)
            throw std::runtime_error("view gone");
        text_ += text;
    }
    bool failing = false;

private:
    bool hidden_ = false;
    std::string text_;
};

// Forgets what is written: a read after a write still finds nothing.
struct NullSettings : platform::SettingsStore {
    std::optional<std::string> read(const std::string&) override { return std::nullopt; }
    void write(const std::string&, const std::string&) override {}
    void remove(const std::string&) override {}
    void synchronize() override {}
};
struct NullSecrets : platform::SecretStore {
    platform::SecretRead readPassword() override { return {}; }
    // Reports the store as unavailable, so callers take their path for a password that could not
    // be saved.
    platform::SecretStatus writePassword(const std::string&) override { return platform::SecretStatus::Unavailable; }
};
struct NullUrlLoader : platform::UrlLoader {
    std::optional<std::string> load(const std::string&) override { return std::nullopt; }
};
struct NullAlert : platform::Alert {
    void runModal(const std::string&, const std::string&) override {}
};
struct NullInterfaces : platform::InterfaceList {
    // No value at all, which is different from an empty list of interfaces.
    std::optional<std::vector<std::string>> copyInterfaceNames() override { return std::nullopt; }
};
struct NullFolders : platform::Folders {
    std::string resourcesFolder() override { return {}; }
    std::string applicationSupportFolder() override { return {}; }
    std::string temporaryFolder() override { return {}; }
};
struct NullClock : platform::Clock {
    double timeIntervalSinceReferenceDate() override { return 0; }
};
struct NullEvents : platform::EventManager {
    void setEventHandler(platform::AppleEventHandler, platform::FourCharCode, platform::FourCharCode) override {}
};

// A private folder for stub commands and their records, removed afterwards.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp replaces the six X in place, so it needs a writable string of its own and not a
        // literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "tunnelry-privileged-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder()
    {
        // The overload with an error code reports failures without throwing, which a destructor
        // must not do.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Writes a file with the mode given, creating its folder.
    std::string write(const std::string& name, const std::string& content, mode_t mode = 0644) const
    {
        const std::string file = *this / name;
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        // The stream is a temporary and closes at the end of this statement. The content is
        // therefore on file before the mode is set, and a script is no longer open for writing
        // when it is executed.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        ::chmod(file.c_str(), mode);
        return file;
    }
    std::string script(const std::string& name, const std::string& body) const
    {
        return write(name, "#!/bin/sh\n" + body + "\n", 0755);
    }

private:
    std::string path_;
};

inline std::string readFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string; use exists() to tell it from an empty
    // file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

inline bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

}  // namespace tunnelry::test
