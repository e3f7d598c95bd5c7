// Fixtures shared by the test suites.
#include "TestSupport.h"

#include <QApplication>
#include <QWidget>
#include <algorithm>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <optional>
#include <random>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/MainInterfaceConnections.h"
#include "platform/linux/CurlUrlLoader.h"
#include "platform/linux/LinuxAuthorization.h"
#include "platform/linux/LinuxInterfaceList.h"

namespace tunnelry::test {

// Gives tests recorders for the log, alerts and delayed calls, beside real platform pieces pointed
// at a private folder tree. TestPlatform builds the pieces and platform() hands out references to
// them, so a piece is swapped before that call and must outlive whatever uses it. TestApp puts a
// whole program on top: configuration first, then the loader that depends on it, then the
// connected window. Answers that arrive through the Qt event loop are waited for with waitUntil,
// which the secret helpers, launch and the TestApp destructor share.
void RecordingLog::write(const std::string& line)
{
    std::scoped_lock lock(mutex_);
    lines_.push_back(line);
}

// Returns a copy made under the lock, so a test can walk it while other threads go on writing.
std::vector<std::string> RecordingLog::lines() const
{
    std::scoped_lock lock(mutex_);
    return lines_;
}

bool RecordingLog::contains(const std::string& fragment) const
{
    std::scoped_lock lock(mutex_);
    for (const std::string& line : lines_)
        if (line.find(fragment) != std::string::npos)
            return true;
    return false;
}

void RecordingLog::clear()
{
    std::scoped_lock lock(mutex_);
    lines_.clear();
}

void RecordingAlert::runModal(const std::string& messageText, const std::string& buttonTitle)
{
    // The list includes hidden top-level widgets, hence the visibility test below.
    const QWidgetList windows = QApplication::topLevelWidgets();
    const bool overAWindow =
        std::any_of(windows.begin(), windows.end(), [](const QWidget* window) { return window->isVisible(); });
    shown.push_back({messageText, buttonTitle, overAWindow});
}

void RecordingMainLoop::performAfterDelay(std::chrono::milliseconds delay, std::function<void()> call)
{
    delays_.push_back(delay);
    ++*pending_;
    // The lambda shares ownership of the counter, so it stays valid even if the call runs after
    // this object is gone.
    loop_.performAfterDelay(delay, [pending = pending_, call = std::move(call)] {
        // Counted down before the call runs: a call that schedules itself again takes the count 1,
        // 0, 1, and never counts itself as still pending.
        --*pending;
        call();
    });
}

// userConfiguration is left empty here; a test that plays an installed program sets it.
TestFolders::TestFolders(const fs::path& root)
    : resources(root / "resources"), support(root / "data"), temporary(root / "runtime")
{
    fs::create_directories(resources);
    fs::create_directories(support);
    fs::create_directories(temporary);
    // create_directories leaves the mode to the umask, so 0700 is set explicitly.
    fs::permissions(temporary, fs::perms::owner_all);
}

// Each stream starts empty, and O_APPEND puts every write at the current end of the file, whatever
// the descriptor's offset.
CapturedStream::CapturedStream(const fs::path& path)
    : path_(path), fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600))
{
}

CapturedStream::~CapturedStream()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Reads through the path and not the descriptor, so the writer's descriptor is left as it is and
// the text can be read while the program still writes.
std::string CapturedStream::text() const
{
    return readFile(path_);
}

namespace {

// Unique across the processes of a run too: process ids come back, and the
// keyring outlives each test process.
std::string uniqueName()
{
    // Drawn once per process; the counter then tells apart the names made within it, the first
    // ending in "-0" and the next in "-1".
    static const std::string run = std::to_string(std::random_device{}()) + std::to_string(std::random_device{}());
    static std::atomic<int> counter{0};
    return "tunnelry-test-" + std::to_string(::getpid()) + "-" + run + "-" + std::to_string(counter++);
}

}  // namespace

// Every member, the temporary folder included, exists before this body runs, so root() can be used
// from the first line.
TestPlatform::TestPlatform()
{
    fs::create_directories(stubFolder());
    mainLoop = std::make_unique<RecordingMainLoop>();
    settingsFile = root() / "config" / "Tunnelry.ini";
    fs::create_directories(settingsFile.parent_path());
    settings = platform::QtSettingsStore::inFile(settingsFile.string());
    secretServiceName = uniqueName();
    secrets = std::make_unique<platform::KeychainSecretStore>(secretServiceName);
    urlLoader = std::make_unique<platform::CurlUrlLoader>(std::string());
    // Commands run as children of the test, whoever runs it; the helper and
    // the elevation program have suites of their own.
    authorization = std::make_unique<platform::DirectAuthorization>();
    interfaces = std::make_unique<platform::LinuxInterfaceList>();
    folders = std::make_unique<TestFolders>(root());
    clock = std::make_unique<platform::SystemClock>();
    eventManager = std::make_unique<platform::LinuxEventManager>();
    standardOutput = std::make_unique<CapturedStream>(root() / "stdout");
    standardError = std::make_unique<CapturedStream>(root() / "stderr");
}

TestPlatform::~TestPlatform() = default;

// The result holds references and raw descriptors, not copies. Replacing a piece afterwards would
// leave it referring to a destroyed object.
platform::Platform TestPlatform::platform()
{
    return platform::Platform{
        .log = log,
        .mainLoop = *mainLoop,
        .settings = *settings,
        .secrets = *secrets,
        .urlLoader = *urlLoader,
        .alert = alert,
        .authorization = *authorization,
        .interfaces = *interfaces,
        .folders = *folders,
        .clock = *clock,
        .eventManager = *eventManager,
        .standardOutput = standardOutput->fd(),
        .standardError = standardError->fd(),
    };
}

fs::path TestPlatform::writeStub(const std::string& name, const std::string& script)
{
    const fs::path path = stubFolder() / name;
    writeFile(path, "#!/bin/sh\n" + script, 0755);
    return path;
}

// The call is logged before extraScript runs, so a script that exits early is still recorded, and
// its exit status is the stub's. A stub named "ip" called with link and show appends "ip link
// show"; the spaces no longer tell where one argument ended.
fs::path TestPlatform::recordingStub(const std::string& name, const std::string& extraScript)
{
    const fs::path calls = root() / "calls";
    return writeStub(name, "echo \"" + name + " $*\" >> '" + calls.string() + "'\n" + extraScript);
}

// A missing file, when no recording stub has run yet, gives an empty list.
std::vector<std::string> TestPlatform::calls() const
{
    std::ifstream file(root() / "calls");
    std::vector<std::string> result;
    for (std::string line; std::getline(file, line);)
        result.push_back(line);
    return result;
}

Config testConfig(const TestPlatform& platform)
{
    return Config{
        .serviceBaseUrl = "https://127.0.0.1:9",
        .serverListChannel = "tunnelry-test",
        .serverDomainSuffix = ".vpn.example.test",
        .fallbackServerDomain = "fallback.example.test",
        .fallbackServerAddress = "192.0.2.7",
        .supportFolderName = "Tunnelry",
        .authorizationRightName = "org.tunnelry.client.configure-network",
        .commandSearchList = platform.stubFolder().string(),
        .caBundle = "",
        .packagePublicKey = "",
        .elevationProgram = "/bin/false",
    };
}

// The configuration needs platform, which is declared before it and so is already built.
TestApp::TestApp(std::function<void(Config&)> adjust) : config(testConfig(platform))
{
    // Runs before anything below reads the configuration; changes made here reach both the loader
    // and the controller.
    if (adjust)
        adjust(config);
    // As the application main does: the service's CA bundle is a built-in value.
    platform.urlLoader = std::make_unique<platform::CurlUrlLoader>(config.caBundle);
    app = connectMainInterface(window, config, platform.platform());
}

TestApp::~TestApp()
{
    // A connection still running would outlive its controller.
    if (app) {
        // The result is ignored: after 20 seconds the teardown goes on regardless. Background
        // calls are waited for second, since a connection that is ending may still start some.
        waitUntil([this] { return app->connectionState() == Idle; }, std::chrono::seconds(20));
        platform.mainLoop->waitForBackgroundCalls(std::chrono::seconds(20));
    }
}

void TestApp::launch(std::chrono::milliseconds storeWait)
{
    app->applicationWillFinishLaunching();
    app->applicationDidFinishLaunching();
    // A test may have swapped in another kind of store; the cast then gives null and there is no
    // wait.
    if (auto* store = dynamic_cast<platform::KeychainSecretStore*>(platform.secrets.get()))
        waitUntil([store] { return store->idle(); }, storeWait);
}

platform::SecretRead readSecretNow(platform::SecretStore& store, std::chrono::milliseconds timeout)
{
    // Shared with the callback, so an answer that comes after the time-out still has somewhere to
    // go once this function has returned.
    auto read = std::make_shared<std::optional<platform::SecretRead>>();
    store.readPassword([read](const platform::SecretRead& answer) { *read = answer; });
    if (!waitUntil([&read] { return read->has_value(); }, timeout))
        return {.status = platform::SecretStatus::NotFound, .value = "(no answer)"};
    return **read;
}

platform::SecretStatus writeSecretNow(platform::SecretStore& store, const std::string& password,
                                      std::chrono::milliseconds timeout)
{
    // Shared with the callback for the same reason as in readSecretNow.
    auto status = std::make_shared<std::optional<platform::SecretStatus>>();
    store.writePassword(password, [status](platform::SecretStatus answer) { *status = answer; });
    if (!waitUntil([&status] { return status->has_value(); }, timeout))
        return platform::SecretStatus::Unavailable;
    return **status;
}

// The condition is asked before the clock, so one that already holds succeeds even with a zero
// timeout. A slow event handler can carry the wait past the deadline.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Returns as soon as no events are pending; the short sleep below keeps the loop from
        // spinning at full speed.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

fs::path harnessPath()
{
    return fs::path(TUNNELRY_HARNESS_PATH);
}

}  // namespace tunnelry::test
