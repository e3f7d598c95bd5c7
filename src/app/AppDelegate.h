// The one controller behind Tunnelry's window: its outlets, the controller
// state that all its operations share, and every operation of the system.
// The member functions are defined in the folder of the subsystem they
// belong to (privileged/, servers/, provisioning/, tunnel/, driver/).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Config.h"
#include "platform/Controls.h"
#include "platform/Platform.h"
#include "app/LogViewFeed.h"

namespace tunnelry {

class Server;

enum ConnectionState : std::int32_t { Idle = 0, Connecting = 1, Connected = 2 };

class AppDelegate : public platform::ApplicationDelegate {
public:
    AppDelegate(Config config, const platform::Platform& platform);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Delegate calls and actions, in the order of their definition.
    bool applicationShouldTerminateAfterLastWindowClosed() override;
    void setupKexts();
    void toggleConnect(platform::Control* sender);
    void checkStatus();
    void applicationWillTerminate() override;
    void applicationWillFinishLaunching() override;
    void quickConfigure(platform::Control* sender);
    void handleGetURLEvent(const platform::AppleEvent& event, platform::AppleEvent* replyEvent);
    void applicationDidFinishLaunching() override;
    void configureManually(platform::Control* sender);
    void startVpn();
    bool prepareEnvironmentWithIcon(const char* icon, const char* prompt);
    std::int32_t runCommand(const char* command, const char* const* args);
    // Replaces the authorization reference: main thread only, and only while
    // no connection runs (the connection's thread uses the reference).
    std::int32_t cocoasudo(const char* command, const char* const* args, const char* icon, const char* prompt);
    int sudo(int argc, const char* const* cmd);
    // Runs one fixed command of the program's own that stands beside the
    // described ones (the name-server restore) with the rights obtained at
    // launch. Its output is read and dropped and nothing is logged, so the
    // log lines and the log view stay as the described commands leave them;
    // a command that cannot run gives false and never ends the program.
    bool runBesideWithPrivileges(const char* path, const char* const* arguments);
    std::vector<std::unique_ptr<Server>> readHostsFileWithApp(const std::string& app);

    // Outlets. The thirteen owned ones are read and replaced as one
    // indivisible step, so they may be read from any thread.
    std::shared_ptr<platform::Window> window() const { return window_; }
    void setWindow(std::shared_ptr<platform::Window> control) { window_ = std::move(control); }
#define TUNNELRY_OUTLET(Type, name, Setter)                                               \
    std::shared_ptr<platform::Type> name() const { return name##_.load(); }               \
    void Setter(std::shared_ptr<platform::Type> control) { name##_.store(std::move(control)); }
    TUNNELRY_OUTLET(Button, toggleConnect, setToggleConnect)
    TUNNELRY_OUTLET(TextField, statusLabel, setStatusLabel)
    TUNNELRY_OUTLET(TextField, serverUi, setServerUi)
    TUNNELRY_OUTLET(TextField, usernameUi, setUsernameUi)
    TUNNELRY_OUTLET(TextField, passwordUi, setPasswordUi)
    TUNNELRY_OUTLET(TextField, quickConfigureUi, setQuickConfigureUi)
    TUNNELRY_OUTLET(Button, quickConfigureGo, setQuickConfigureGo)
    TUNNELRY_OUTLET(Button, configureManuallyUi, setConfigureManuallyUi)
    TUNNELRY_OUTLET(ScrollView, logScrollUi, setLogScrollUi)
    TUNNELRY_OUTLET(SegmentedControl, portUi, setPortUi)
    TUNNELRY_OUTLET(TextView, configUi, setConfigUi)
    TUNNELRY_OUTLET(TextView, logUi, setLogUi)
    TUNNELRY_OUTLET(ComboBox, serverSelect, setServerSelect)
#undef TUNNELRY_OUTLET

    // Read access to the controller state, for the window's tests.
    ConnectionState connectionState() const { return connectionState_; }
    const std::string& configPath() const { return configPath_; }
    const std::string& credentialsPath() const { return credentialsPath_; }
    const std::string& kextPath() const { return kextPath_; }
    const std::string& openvpnPath() const { return openvpnPath_; }
    const std::optional<std::string>& selectedServer() const { return selectedServer_; }
    const std::optional<std::string>& selectedPort() const { return selectedPort_; }
    const std::optional<std::string>& accountText() const { return accountText_; }
    std::int32_t lastAuthorizationStatus() const { return lastAuthorizationStatus_.load(); }
    bool hasAuthorization() const { return authorizationRef_ != nullptr; }
    const platform::AuthorizationEnvironment& authorizationEnvironment() const { return authorizationEnvironment_; }
    const Config& config() const { return config_; }

    // Told of every change of connectionState right after it is made, on
    // the main thread, so that what stands beside the window (the tray)
    // follows the state without asking for it again and again.
    void setStateObserver(std::function<void(ConnectionState)> observer) { stateObserver_ = std::move(observer); }

    // The two views (app/Views.cpp).
    void applyFullView();
    void applyOneTimeCodeView();

private:
    friend class AppDelegateTestAccess;  // tests drive the private steps one at a time

    void changeConnectionState(ConnectionState state)
    {
        const bool changed = state != connectionState_;
        connectionState_ = state;
        if (changed && stateObserver_)
            stateObserver_(state);
    }

    // app/: the system log, the launch's paths and the stored settings.
    void log(const std::string& line) const;
    std::string supportFolder() const;
    void computePaths();
    std::string welcomeText() const;
    void restoreSettings();
    void writePasswordSetting(const std::string& password);
    void writeAccountSettings(const std::string& server, bool hasConnected, bool flush);
    // The URL text percent-unescaped, checked, and requested; none when no
    // body arrived or the text made no URL.
    std::optional<std::string> sendSynchronousRequest(const std::string& urlText) const;

    // privileged/
    // Creates authorizationRef and asks it for the rights, with the dialog:
    // the status, -60033 when no reference could be created.
    platform::OSStatus obtainRights(const platform::AuthorizationRights& rights,
                                    const platform::AuthorizationEnvironment& environment);
    void appendToLogView(const std::string& text);
    void runKillCommand();
    // The rights could not even be asked for: the alert and the log line
    // that say what is missing, then the end of the program, status 1.
    void reportRightsUnavailable();

    // provisioning/: the account request shared by code and link. True
    // when a good reply filled the account fields.
    bool requestAccount(const std::string& code);

    // servers/: the combo box emptied and filled with the server list.
    void fillServerSelect();

    // driver/
    void installDriver();

    // tunnel/: the values one OpenVPN run works on, copied on the main thread
    // when its launch thread starts, so later changes do not reach the run.
    struct TunnelLaunch {
        std::string openvpnPath;
        std::string selectedServer;
        std::string selectedPort;
        std::string configPath;
        std::string credentialsPath;
    };
    TunnelLaunch tunnelLaunch() const;
    void startVpn(const TunnelLaunch& launch);
    void returnToIdle();
    // Schedules checkStatus once on the main run loop.
    void schedulePoll(std::chrono::milliseconds delay);
    bool credentialsPathIsPrivate() const;
    // The credentials file is the one secret on disk: removed when a run
    // ends, at termination, and (files of earlier runs) at launch.
    void removeCredentialsFile();
    void removeStaleCredentialsFiles();

    Config config_;
    platform::Platform platform_;

    std::shared_ptr<platform::Window> window_;
    std::atomic<std::shared_ptr<platform::Button>> toggleConnect_;
    std::atomic<std::shared_ptr<platform::TextField>> statusLabel_;
    std::atomic<std::shared_ptr<platform::TextField>> serverUi_;
    std::atomic<std::shared_ptr<platform::TextField>> usernameUi_;
    std::atomic<std::shared_ptr<platform::TextField>> passwordUi_;
    std::atomic<std::shared_ptr<platform::TextField>> quickConfigureUi_;
    std::atomic<std::shared_ptr<platform::Button>> quickConfigureGo_;
    std::atomic<std::shared_ptr<platform::Button>> configureManuallyUi_;
    std::atomic<std::shared_ptr<platform::ScrollView>> logScrollUi_;
    std::atomic<std::shared_ptr<platform::SegmentedControl>> portUi_;
    std::atomic<std::shared_ptr<platform::TextView>> configUi_;
    std::atomic<std::shared_ptr<platform::TextView>> logUi_;
    std::atomic<std::shared_ptr<platform::ComboBox>> serverSelect_;

    // Controller state. connectionState is written on the main thread only;
    // the four paths are set once at launch before any other thread exists.
    ConnectionState connectionState_ = Idle;
    std::string configPath_;
    // The installation's client.conf: configPath_ itself in the build tree
    // (app/UsersConfiguration.h).
    std::string installedConfigPath_;
    std::string credentialsPath_;
    std::string kextPath_;
    std::string openvpnPath_;
    std::optional<std::string> selectedServer_;
    std::optional<std::string> selectedPort_;
    std::optional<std::string> accountText_;

    // Authorization state, shared by the set-up and the runner.
    platform::AuthorizationRef authorizationRef_;
    platform::AuthorizationItem authorizationEnvironmentItems_[2]{};
    platform::AuthorizationEnvironment authorizationEnvironment_{};
    platform::AuthorizationItem authorizationRightItem_{};
    platform::AuthorizationRights authorizationRights_{};
    std::atomic<std::int32_t> lastAuthorizationStatus_{0};

    // How the last password write ended, so that a failure is reported once.
    platform::SecretStatus lastPasswordWrite_ = platform::SecretStatus::Ok;

    // The relay's hand-over of output from the launch thread to the log view.
    LogViewFeed logViewFeed_;
    // Polls scheduled that have not run yet (main thread only).
    int pollsPending_ = 0;
    std::function<void(ConnectionState)> stateObserver_;
};

}  // namespace tunnelry
