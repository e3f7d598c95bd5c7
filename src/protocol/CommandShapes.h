// The only commands that the root side runs for the program: the shapes of
// the argument vectors that the program itself sends, each with the
// executable that this build's command search list finds for its name.
// Everything else is refused.
#pragma once

#include <string>
#include <vector>

namespace tunnelry::helper {

// The files that the program's commands work on, named by the program once,
// when it starts the helper.
struct CommandFiles {
    std::string kextPath;         // the driver bundle in the user's support folder
    std::string configPath;       // OpenVPN's configuration
    std::string credentialsPath;  // OpenVPN's credentials file
};

struct CommandRules {
    std::string searchList;   // folders searched for the bare names
    std::string openvpnPath;  // the OpenVPN that the program runs
    CommandFiles files;
    // tunnelry-dns beside the root side's own binaries: OpenVPN's up/down
    // script, whose restore the program runs after OpenVPN was killed.
    std::string nameServerScript = {};
};

// This build's search list (TUNNELRY_COMMAND_SEARCH_LIST).
const char* builtInSearchList();

enum class Shape {
    None,           // not a command of the program's
    KillOpenVpn,    // killall openvpn
    BundleModes,    // chmod -R 755 K
    BundleOwner,    // chown -R root:root K
    UnloadDriver,   // kextunload K
    LoadDriver,     // kextload K
    OpenVpnRun,     // openvpn --remote SERVER PORT tcp --config C --auth-user-pass R
    RestoreNameServers,  // tunnelry-dns restore: no value of the server's or the window's
};

// vector: the executable's path, then the arguments.
Shape shapeOf(const std::vector<std::string>& vector, const CommandRules& rules);

// vector as one line for a message: elements separated by spaces, control
// characters shown as "?".
std::string describeVector(const std::vector<std::string>& vector);

}  // namespace tunnelry::helper
