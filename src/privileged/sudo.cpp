// The command front end: every system command of the program runs through
// sudo(), which takes an argument vector, finds the executable in the
// program's own list of command folders and hands it to the runner.
#include <string>
#include <string_view>
#include <vector>

#include "app/AppDelegate.h"
#include "privileged/CommandLookup.h"

namespace tunnelry {
namespace {

bool isOption(std::string_view element)
{
    // The rights and their prompt were obtained at launch; the options are
    // accepted for the sake of the vector's shape and change nothing.
    return element.starts_with("--icon=") || element.starts_with("--prompt=");
}

}  // namespace

int AppDelegate::sudo(int argc, const char* const* cmd)
{
    const int err = platform_.standardError;
    if (argc < 2) {
        printUsage(err);
        return 1;
    }
    for (int k = 1; k < argc; ++k) {
        const std::string element = cmd[k];
        if (isOption(element))
            continue;
        std::optional<std::string> path;
        if (element.find('/') != std::string::npos) {
            if (isExecutableFile(element))
                path = element;
        } else {
            path = findInPath(element, config_.commandSearchList);
        }
        if (!path) {
            writeText(err, "Unable to find " + element + "\n");
            printUsage(err);
            return 1;
        }
        std::vector<const char*> arguments(cmd + k + 1, cmd + argc);
        arguments.push_back(nullptr);
        return runCommand(path->c_str(), arguments.data());
    }
    printUsage(err);
    return 1;
}

void AppDelegate::runKillCommand()
{
    static const char* const kKillCommand[] = {"sudo", "killall", "openvpn"};
    sudo(3, kKillCommand);
}

}  // namespace tunnelry
