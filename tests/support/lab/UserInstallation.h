// The program as a lab runs it: an installation of the test's own for an
// ordinary user, with the real helper behind a stand-in for an approved
// pkexec, and the environments of the harness as that user and as root.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tunnelry::test {

// The build's programs that an installation holds.
struct InstalledPrograms {
    std::filesystem::path harness{};         // bin/tunnelry-under-test
    std::filesystem::path approvedPkexec{};  // bin/approved-pkexec, set-user-ID root
    std::filesystem::path helper{};          // libexec/tunnelry/tunnelry-helper
    std::filesystem::path dnsScript{};       // libexec/tunnelry/tunnelry-dns, as client.conf names it
    std::filesystem::path guard{};           // libexec/tunnelry/tunnelry-guard, when one is given
    std::filesystem::path openvpnLink{};     // resources/openvpn leads where this link leads
};

// Makes the installation at place, on a tmpfs of the test's own mount
// namespace (root's, so that the stand-in for pkexec may be set-user-ID,
// and so that the build tree need not be the user's to read), with its
// resources' client.conf naming its own tunnelry-dns, and the folders
// home and home/run, still root's. The user may pass through the folder
// that holds place, and read nothing in it. Returns place.
std::filesystem::path makeUserInstallation(const std::filesystem::path& place, const InstalledPrograms& programs,
                                           const std::string& clientConfig);

// The environment of the installation's program run as an ordinary user:
// its home and XDG folders in place/home, the offscreen platform, the
// machine's commands, no session bus, a provider that never answers, and
// the installation's stand-in for pkexec.
std::vector<std::string> userEnvironment(const std::filesystem::path& place);

// The test's own environment for the harness run as root, with the
// variables of replaced ("NAME=value") in place of the inherited ones, a
// provider that never answers, the machine's commands and an application
// name of the test's own, so that its settings are no one else's.
std::vector<std::string> harnessEnvironment(const std::string& applicationName,
                                            const std::vector<std::string>& replaced = {});

// The variable that has the harness press Connect for the server and
// account once it has launched.
std::string connectVariable(const std::string& server, const std::string& username, const std::string& password);

}  // namespace tunnelry::test
