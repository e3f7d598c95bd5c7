// The program's installation, and environments, of a lab run.
#include "UserInstallation.h"

#include <fstream>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "ShellCommands.h"

extern char** environ;

namespace tunnelry::test {

namespace fs = std::filesystem;

fs::path makeUserInstallation(const fs::path& place, const InstalledPrograms& programs, const std::string& clientConfig)
{
    fs::create_directories(place);
    ::chmod(place.parent_path().c_str(), 0711);
    // The set-user-ID stand-in for pkexec ends with this namespace's mount.
    run("mount -t tmpfs -o mode=0755 tunnelry-test-installation '" + place.string() + "'");
    for (const char* part : {"bin", "libexec/tunnelry", "resources", "home/run"})
        fs::create_directories(place / part);
    fs::copy_file(programs.harness, place / "bin/tunnelry-under-test");
    fs::copy_file(programs.approvedPkexec, place / "bin/approved-pkexec");
    ::chown((place / "bin/approved-pkexec").c_str(), 0, 0);
    ::chmod((place / "bin/approved-pkexec").c_str(), 04755);
    fs::copy_file(programs.helper, place / "libexec/tunnelry/tunnelry-helper");
    fs::copy_file(programs.dnsScript, place / "libexec/tunnelry/tunnelry-dns");
    if (!programs.guard.empty())
        fs::copy_file(programs.guard, place / "libexec/tunnelry/tunnelry-guard");
    fs::create_symlink(fs::read_symlink(programs.openvpnLink), place / "resources/openvpn");
    const std::string built = programs.dnsScript.string();
    const std::string script = (place / "libexec/tunnelry/tunnelry-dns").string();
    std::string config = clientConfig;
    for (std::size_t at = config.find(built); at != std::string::npos; at = config.find(built, at + script.size()))
        config.replace(at, built.size(), script);
    std::ofstream(place / "resources/client.conf") << config;
    return place;
}

std::vector<std::string> userEnvironment(const fs::path& place)
{
    const fs::path home = place / "home";
    return {"HOME=" + home.string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(),
            "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_CACHE_HOME=" + (home / "cache").string(),
            "XDG_RUNTIME_DIR=" + (home / "run").string(),
            "QT_QPA_PLATFORM=offscreen",
            "PATH=/usr/bin:/bin",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus",
            "TUNNELRY_TEST_SERVICE_BASE_URL=https://127.0.0.1:1",
            "TUNNELRY_TEST_ELEVATION_PROGRAM=" + (place / "bin/approved-pkexec").string()};
}

std::vector<std::string> harnessEnvironment(const std::string& applicationName,
                                            const std::vector<std::string>& replaced)
{
    const auto isReplaced = [&](std::string_view entry) {
        for (const std::string& variable : replaced)
            if (entry.starts_with(std::string_view(variable).substr(0, variable.find('=') + 1)))
                return true;
        return false;
    };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!isReplaced(*entry))
            environment.emplace_back(*entry);
    environment.insert(environment.end(), replaced.begin(), replaced.end());
    environment.push_back("TUNNELRY_TEST_SERVICE_BASE_URL=https://127.0.0.1:1");
    environment.push_back("TUNNELRY_TEST_COMMAND_SEARCH_LIST=/usr/bin:/bin");
    environment.push_back("TUNNELRY_TEST_APPLICATION_NAME=" + applicationName);
    return environment;
}

std::string connectVariable(const std::string& server, const std::string& username, const std::string& password)
{
    return "TUNNELRY_TEST_CONNECT=" + server + "\n" + username + "\n" + password;
}

}  // namespace tunnelry::test
