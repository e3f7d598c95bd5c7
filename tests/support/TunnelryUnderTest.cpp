// The program as the tests run it: the real application main and controller,
// with its built-in values taken from TUNNELRY_TEST_* variables so that a
// test can point it at its own provider, folders and commands. The shipped
// program reads no environment of its own.
#include <cstdlib>

#include "ReportShown.h"
#include "launch/RunTunnelry.h"

Q_COREAPP_STARTUP_FUNCTION(installTunnelryReportShown)

namespace {

void override(std::string& value, const char* variable)
{
    if (const char* text = std::getenv(variable))
        value = text;
}

}  // namespace

int main(int argc, char** argv)
{
    tunnelry::Config config = tunnelry::Config::builtIn();
    override(config.serviceBaseUrl, "TUNNELRY_TEST_SERVICE_BASE_URL");
    override(config.serverListChannel, "TUNNELRY_TEST_SERVER_LIST_CHANNEL");
    override(config.serverDomainSuffix, "TUNNELRY_TEST_SERVER_DOMAIN_SUFFIX");
    override(config.supportFolderName, "TUNNELRY_TEST_SUPPORT_FOLDER_NAME");
    override(config.commandSearchList, "TUNNELRY_TEST_COMMAND_SEARCH_LIST");
    override(config.caBundle, "TUNNELRY_TEST_CA_BUNDLE");
    override(config.packagePublicKey, "TUNNELRY_TEST_PACKAGE_PUBLIC_KEY");
    override(config.elevationProgram, "TUNNELRY_TEST_ELEVATION_PROGRAM");
    std::string applicationName = "Tunnelry";
    override(applicationName, "TUNNELRY_TEST_APPLICATION_NAME");
    // TUNNELRY_TEST_CONNECT: "server\nuser name\npassword", filled in and
    // pressed once the launch has completed.
    std::function<void(tunnelry::AppDelegate&)> afterLaunch;
    if (const char* connect = std::getenv("TUNNELRY_TEST_CONNECT")) {
        afterLaunch = [fields = std::string(connect)](tunnelry::AppDelegate& app) {
            const std::size_t first = fields.find('\n');
            const std::size_t second = fields.find('\n', first + 1);
            app.serverSelect()->setStringValue(fields.substr(0, first));
            app.usernameUi()->setStringValue(fields.substr(first + 1, second - first - 1));
            app.passwordUi()->setStringValue(fields.substr(second + 1));
            app.toggleConnect(app.toggleConnect().get());
        };
    }
    return tunnelry::runTunnelry(argc, argv, config, applicationName, afterLaunch);
}
