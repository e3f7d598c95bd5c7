// Rights that could not even be asked for end the launch with an alert and
// a log line that name what is missing and how to get it, and exit status
// 1, and so does a failure of pkexec or the helper after the dialog (in
// their own words), a helper that would not start on the program's paths
// among them; a cancel or a refusal at a real dialog stays silent with
// status 0. The real layer with the real pkexec where it can run here (no
// polkit daemon on this machine), stand-ins with pkexec's own words for what
// it cannot (no authentication agent, a refusal or a failure at the dialog).
#include <QWidget>
#include <cstdio>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "PrivilegedFixture.h"

namespace tunnelry::test {
namespace {

using test::PrintTo;  // table cases print as their name

Controller* controllerToReport = nullptr;

// The program's end: what the user was shown and what was logged, on
// standard error for the death test to read.
void reportAndExit(int status)
{
    for (const RecordingAlert::Shown& alert : controllerToReport->platform.alert.shown)
        std::fprintf(stderr, "alert: %s [%s]%s\n", alert.messageText.c_str(), alert.buttonTitle.c_str(),
                     alert.overAWindow ? " over the window" : "");
    for (const std::string& line : controllerToReport->platform.log.lines())
        std::fprintf(stderr, "log: %s\n", line.c_str());
    std::fflush(stderr);
    platform::exitNow(status);
}

// What pkexec itself says when it runs here, and whether it ran at all.
std::string messagesOfThisMachinesPkexec()
{
    const CommandResult run = runCommand({"/usr/bin/pkexec", "--disable-internal-agent", "/bin/true"});
    return run.output + run.errors;
}

struct UnavailableCase {
    const char* name;
    std::string elevation;  // a script body, or an absolute program path
    int status;
    const char* says;       // in the alert and the log line; nullptr: nothing is shown
    const char* lead = "Tunnelry cannot ask for administrator rights: ";  // how that text begins
};

class RightsUnavailable : public testing::TestWithParam<UnavailableCase> {
protected:
    TempFolder folder;
};

TEST_P(RightsUnavailable, LaunchSaysWhatIsMissingOrStaysSilent)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const UnavailableCase& c = GetParam();
    std::string elevation = c.elevation;
    if (elevation == "/usr/bin/pkexec") {
        if (::access("/usr/bin/pkexec", X_OK) != 0 ||
            messagesOfThisMachinesPkexec().find("Error getting authority") == std::string::npos)
            GTEST_SKIP() << "needs pkexec on a machine without a running polkit daemon";
    } else if (!elevation.starts_with('/')) {
        elevation = writeScript(folder.path() / "elevate", elevation);
    }
    Controller controller(std::make_unique<platform::HelperAuthorization>(elevation, TUNNELRY_HELPER_PATH), "",
                          &reportAndExit);
    controllerToReport = &controller;
    // Shown as the application main shows it, before the launch.
    controller.window.windowWidget()->show();

    auto output = [&c](const std::string& text) {
        // An alert stands alone, never over the half-built window.
        if (text.find(" over the window\n") != std::string::npos)
            return false;
        if (c.says == nullptr)
            return text.find("alert: ") == std::string::npos && text.find("Tunnelry cannot") == std::string::npos;
        // One alert and one log line, with the same text.
        const std::size_t alert = text.find(std::string("alert: ") + c.lead);
        const std::size_t line = text.find(std::string("log: ") + c.lead);
        if (alert == std::string::npos || line == std::string::npos ||
            text.find("alert: ", alert + 1) != std::string::npos)
            return false;
        const std::string alertText = text.substr(alert + 7, text.find(" [OK]\n", alert) - alert - 7);
        const std::string lineText = text.substr(line + 5, text.find('\n', line) - line - 5);
        return alertText == lineText && alertText.find(c.says) != std::string::npos;
    };
    EXPECT_EXIT(controller.app->applicationDidFinishLaunching(), testing::ExitedWithCode(c.status),
                testing::Truly(output));
}

INSTANTIATE_TEST_SUITE_P(
    Elevation, RightsUnavailable,
    testing::Values(
        UnavailableCase{"NoElevationProgram", "/nonexistent/pkexec", 1, "sudo apt-get install pkexec"},
        UnavailableCase{"NoPolkitDaemon", "/usr/bin/pkexec", 1, "sudo apt-get install polkitd"},
        UnavailableCase{"NoAuthenticationAgent",
                        "echo 'Error executing command as another user: No authentication agent found.' >&2\n"
                        "exit 127",
                        1, "no polkit authentication agent"},
        UnavailableCase{"RefusedAtTheDialog",
                        "echo 'Error executing command as another user: Not authorized' >&2\n"
                        "printf '\\nThis incident has been reported.\\n' >&2\nexit 127",
                        0, nullptr},
        UnavailableCase{"DismissedDialog", "exit 126", 0, nullptr},
        // polkit 122 after a right password: pkexec's agent fails, and
        // pkexec then says "Not authorized" as for a refusal.
        UnavailableCase{"FailureAfterTheDialog",
                        "echo 'polkit-agent-helper-1: error response to PolicyKit daemon: "
                        "GDBus.Error:org.freedesktop.PolicyKit1.Error.Failed: No session for cookie' >&2\n"
                        "echo 'Error executing command as another user: Not authorized' >&2\n"
                        "printf '\\nThis incident has been reported.\\n' >&2\nexit 127",
                        1, "ended with status 127 and said: polkit-agent-helper-1: error response to PolicyKit "
                           "daemon: GDBus.Error:org.freedesktop.PolicyKit1.Error.Failed: No session for cookie Error "
                           "executing command as another user: Not authorized This incident has been reported."},
        UnavailableCase{"OtherStatusWithRefusalWords",
                        "echo 'Error executing command as another user: Not authorized' >&2\nexit 1", 1,
                        "ended with status 1 and said: Error executing command as another user: Not authorized"},
        // The helper itself refuses to start, in its own words.
        UnavailableCase{"HelperRefusesToStart", "echo 'tunnelry-helper: not started by Tunnelry' >&2\nexit 1", 1,
                        "ended with status 1 and said: tunnelry-helper: not started by Tunnelry"},
        UnavailableCase{"EndedBySignal", "echo 'pkexec: lost its agent' >&2\nkill -KILL $$", 1,
                        "was ended by signal 9 and said: pkexec: lost its agent"},
        // Approved, but the helper would not start on the program's paths:
        // its one line is what the user is told.
        UnavailableCase{"HelperRefusedItsPaths",
                        "echo \"tunnelry-helper: refusing to start: the driver bundle /srv/tun.kext lies in /srv, a "
                        "folder of root's, not the user's\" >&2\nexit 1",
                        1,
                        "the driver bundle /srv/tun.kext lies in /srv, a folder of root's, not the user's.",
                        "Tunnelry cannot start its root helper: "}),
    [](const testing::TestParamInfo<UnavailableCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tunnelry::test
