// Fixtures of the suites that run Qt: a recording log and alert, the real
// platform pieces pointed at a private folder tree, and the real window with
// its controller. Those without Qt are in TestCore.h.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TestCore.h"
#include "app/AppDelegate.h"
#include "app/Config.h"
#include "platform/Platform.h"
#include "platform/linux/KeychainSecretStore.h"
#include "platform/linux/LinuxEventManager.h"
#include "ui/qt/QtMainInterface.h"
#include "platform/linux/QtMainLoop.h"
#include "platform/linux/QtSettingsStore.h"
#include "platform/linux/SystemClock.h"

namespace tunnelry::test {

class RecordingLog final : public platform::Log {
public:
    void write(const std::string& line) override;
    std::vector<std::string> lines() const;
    bool contains(const std::string& fragment) const;  // any line holds it
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Records each alert and dismisses it at once.
class RecordingAlert final : public platform::Alert {
public:
    struct Shown {
        std::string messageText;
        std::string buttonTitle;
        bool overAWindow = false;  // another window of the program was shown beside it
    };
    void runModal(const std::string& messageText, const std::string& buttonTitle) override;
    std::vector<Shown> shown;
};

// The real run loop, which also records the delayed calls: their delays,
// and how many are still to run.
class RecordingMainLoop final : public platform::MainLoop {
public:
    void performAfterDelay(std::chrono::milliseconds delay, std::function<void()> call) override;
    void performOnMainThread(std::function<void()> call) override { loop_.performOnMainThread(std::move(call)); }
    void performInBackground(std::function<void()> call) override { loop_.performInBackground(std::move(call)); }
    bool isMainThread() const override { return loop_.isMainThread(); }
    bool waitForBackgroundCalls(std::chrono::milliseconds timeout) { return loop_.waitForBackgroundCalls(timeout); }

    std::vector<std::chrono::milliseconds> delays() const { return delays_; }
    int pendingDelayedCalls() const { return *pending_; }

private:
    platform::QtMainLoop loop_;
    std::vector<std::chrono::milliseconds> delays_;
    std::shared_ptr<int> pending_ = std::make_shared<int>(0);
};

class TestFolders final : public platform::Folders {
public:
    explicit TestFolders(const fs::path& root);
    std::string resourcesFolder() override { return resources.string(); }
    std::string applicationSupportFolder() override { return support.string(); }
    std::string temporaryFolder() override { return temporary.string(); }
    std::string userConfigurationFolder() override { return userConfiguration.string(); }
    fs::path resources;  // holds client.conf and the openvpn stand-in of a test
    fs::path userConfiguration;  // set: an installed program's; empty: a build tree's
    fs::path support;    // the per-user data folder
    fs::path temporary;  // private, mode 0700
};

// A file that a platform writes to through a descriptor: standard output or
// standard error of the program under test.
class CapturedStream {
public:
    explicit CapturedStream(const fs::path& path);
    ~CapturedStream();
    int fd() const { return fd_; }
    std::string text() const;

private:
    fs::path path_;
    int fd_;
};

// The real platform pieces, pointed at a private folder tree. Each piece may
// be swapped before platform() is called.
class TestPlatform {
public:
    TestPlatform();
    ~TestPlatform();

    platform::Platform platform();
    const fs::path& root() const { return root_.path(); }
    fs::path stubFolder() const { return root() / "bin"; }
    // Writes an executable shell script into the stub folder. Every stub
    // made with recordingStub appends "name arg1 arg2 ...\n" to calls().
    fs::path writeStub(const std::string& name, const std::string& script);
    fs::path recordingStub(const std::string& name, const std::string& extraScript = {});
    std::vector<std::string> calls() const;

    RecordingLog log;
    RecordingAlert alert;
    std::unique_ptr<RecordingMainLoop> mainLoop;
    std::unique_ptr<platform::SettingsStore> settings;
    std::unique_ptr<platform::SecretStore> secrets;
    std::unique_ptr<platform::UrlLoader> urlLoader;
    std::unique_ptr<platform::Authorization> authorization;
    std::unique_ptr<platform::InterfaceList> interfaces;
    std::unique_ptr<TestFolders> folders;
    std::unique_ptr<platform::Clock> clock;
    std::unique_ptr<platform::LinuxEventManager> eventManager;
    std::unique_ptr<CapturedStream> standardOutput;
    std::unique_ptr<CapturedStream> standardError;
    std::string secretServiceName;  // unique to this test
    fs::path settingsFile;

private:
    TempFolder root_;
};

// Built-in values for tests: a service that nobody answers on, and a command
// search list holding only the test's own stub folder, so that no test ever
// runs the machine's killall, chown or the like by accident.
Config testConfig(const TestPlatform& platform);

// The real window from MainWindow.ui with its controller connected.
struct TestApp {
    explicit TestApp(std::function<void(Config&)> adjust = {});
    ~TestApp();
    // The launch sequence, as the application main runs it, and then the
    // event loop until the secret store has answered (the restore of the
    // password and the view wait for it), for at most the given time.
    void launch(std::chrono::milliseconds storeWait = std::chrono::seconds(30));

    TestPlatform platform;
    Config config;
    platform::QtMainInterface window;
    std::unique_ptr<AppDelegate> app;
};

// The secret store's answer, waited for on the Qt event loop (the store
// answers through it). A store that has not answered within the time gives
// a read or status the test cannot mistake: NotFound with the value
// "(no answer)", or Unavailable.
platform::SecretRead readSecretNow(platform::SecretStore& store,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30));
platform::SecretStatus writeSecretNow(platform::SecretStore& store, const std::string& password,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Spins the Qt event loop until the condition holds or the time is up.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The harness executable: the real application main and controller, its
// built-in values taken from TUNNELRY_TEST_* variables.
fs::path harnessPath();

}  // namespace tunnelry::test

namespace tunnelry {

// The controller's private steps, for tests that prove one of them alone.
class AppDelegateTestAccess {
public:
    static void writeAccountSettings(AppDelegate& app, const std::string& server, bool hasConnected, bool flush)
    {
        app.writeAccountSettings(server, hasConnected, flush);
    }
    static void setConnectionState(AppDelegate& app, ConnectionState state) { app.connectionState_ = state; }
    static void computePaths(AppDelegate& app) { app.computePaths(); }
};

}  // namespace tunnelry

namespace tunnelry::test {

// The tests' main: private home and XDG folders, no proxy, a Qt application
// on the offscreen platform, then every test.
int runTests(int argc, char** argv);

}  // namespace tunnelry::test
