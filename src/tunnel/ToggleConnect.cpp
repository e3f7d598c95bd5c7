// The connect button: from Idle it prepares OpenVPN's two files, stops any
// OpenVPN, starts the run and the link-state polls; from Connected it ends
// the run; from Connecting it only clears the log view.
#include <chrono>
#include <filesystem>

#include "app/AppDelegate.h"
#include "app/AtomicFile.h"
#include "app/UsersConfiguration.h"
#include "tunnel/OpenVpnInputs.h"

namespace tunnelry {

namespace {

constexpr std::chrono::milliseconds kFirstPollDelay{1000};
// The configuration holds no secret; the credentials file is the user's alone.
constexpr mode_t kConfigMode = 0644;
constexpr mode_t kCredentialsMode = 0600;

}  // namespace

void AppDelegate::toggleConnect(platform::Control* /*sender*/)
{
    logUi()->setString("");
    if (connectionState_ == Connecting)
        return;
    if (connectionState_ != Idle) {
        // The run's end, not this press, brings the window back to "Connect".
        runKillCommand();
        return;
    }

    // A refused press starts nothing: no file is written, no command runs.
    // The kill command below blocks the main thread, so the fields read
    // after it are the ones checked here.
    if (const auto refusal = connectionRefusal(serverSelect()->stringValue(), usernameUi()->stringValue(),
                                               passwordUi()->stringValue())) {
        log(*refusal);
        return;
    }
    if (!credentialsPathIsPrivate()) {
        log("Not connecting: there is no private folder for the credentials file");
        return;
    }

    changeConnectionState(Connecting);
    toggleConnect()->setTitle("");
    statusLabel()->setStringValue("Connecting . . .");
    if (const auto error = keepConfiguration(configPath_, installedConfigPath_, configUi()->string(), kConfigMode))
        log("Error writing config: " + *error);
    runKillCommand();

    const std::string username = usernameUi()->stringValue();
    const std::string password = passwordUi()->stringValue();
    accountText_ = credentialsText(username, password);
    selectedServer_ = serverSelect()->stringValue();
    log("Selected Server: " + *selectedServer_);
    selectedPort_ = portUi()->selectedSegment() == 0 ? "1194" : "5000";
    log("Server " + *selectedServer_ + " User " + username);

    // Not reported: OpenVPN then reads whatever stands there, and its own
    // output says what went wrong.
    writeFileAtomically(credentialsPath_, *accountText_, kCredentialsMode);

    platform_.mainLoop.performInBackground([this, launch = tunnelLaunch()] { startVpn(launch); });
    // A poll of the previous connection's cycle that has not run yet finds
    // this connection and carries on as its cycle: one cycle per connection.
    if (pollsPending_ == 0)
        schedulePoll(kFirstPollDelay);
}

bool AppDelegate::credentialsPathIsPrivate() const
{
    // Without the user's private folder the path would name a file in the
    // current folder, where others might read the password.
    const std::string folder = platform_.folders.temporaryFolder();
    return !folder.empty() && std::filesystem::path(credentialsPath_).parent_path() == std::filesystem::path(folder);
}

void AppDelegate::returnToIdle()
{
    toggleConnect()->setTitle("Connect");
    statusLabel()->setStringValue("Ready");
    changeConnectionState(Idle);
}

}  // namespace tunnelry
