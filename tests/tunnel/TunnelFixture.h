// The real window and controller for the tunnel tests, with stub commands
// that record what they were given: killall in the command folder, and an
// openvpn stand-in in the resources folder that records its arguments and
// the credentials file it was handed, and then ends or keeps running.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/linux/LinuxInterfaceList.h"

namespace tunnelry::test {

// The system's interface list (or none at all), counting the polls that read it.
class CountingInterfaceList final : public platform::InterfaceList {
public:
    std::optional<std::vector<std::string>> copyInterfaceNames() override
    {
        ++reads;
        if (!available)
            return std::nullopt;
        return system.copyInterfaceNames();
    }
    std::atomic<int> reads{0};
    bool available = true;

private:
    platform::LinuxInterfaceList system;
};

enum class OpenVpnStub { EndsAtOnce, KeepsRunning, Missing };

class TunnelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The stand-in for OpenVPN, and the killall that ends the one that runs.
    void installOpenVpn(OpenVpnStub kind);
    // The launch, then the window as a user fills it.
    void launch();
    void fill(const std::string& server, const std::string& username, const std::string& password, int segment = 0);
    void press() { app->toggleConnect(app->toggleConnect().get()); }
    bool waitUntilIdle() { return waitUntil([this] { return app->connectionState() == Idle; }); }
    // Ends a stand-in that keeps running, as OpenVPN ending by itself.
    void endOpenVpn();

    // What the stand-in recorded: its arguments, and the credentials file
    // as it found it.
    std::vector<std::string> openVpnArguments() const;
    std::string credentialsSeen() const;
    std::string credentialsModeSeen() const;
    bool openVpnRuns() const;
    std::optional<pid_t> standInProcess() const;
    // What the OpenVPN stand-in that keeps running becomes: a command line
    // no other process of the machine has, so that it is known by it.
    static constexpr const char* kStandInCommand = "sleep 599.25";
    std::vector<std::string> killCalls() const;  // "killall openvpn" once per run

    fs::path recording(const std::string& name) const { return platform.root() / name; }

    TestPlatform platform;
    CountingInterfaceList* interfaces = nullptr;
    std::optional<Config> config;
    std::unique_ptr<platform::QtMainInterface> window;
    std::unique_ptr<AppDelegate> app;
};

}  // namespace tunnelry::test
