// Tunnelry's root helper. The program starts it once through the elevation
// program (pkexec) as
//
//   tunnelry-helper KEXT_PATH CONFIG_PATH CREDENTIALS_PATH
//
// naming the files its commands work on, and then asks it, over the socket
// it inherited as standard input and output, to run argument vectors with
// root rights.
//
// It serves that socket alone: it opens no listening socket and accepts
// nothing else. It runs only the commands that the program itself sends
// (see CommandShapes.h), with the executables that this build's command
// search list finds and the OpenVPN beside it, on the files named when it
// was started; nothing sent later can change them. When the program's end
// of the socket closes, whether the program quit, crashed or was killed, it
// ends every process below it and exits, so that no root process outlives
// the program.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "helper/HelperService.h"
#include "helper/protocol/CommandShapes.h"
#include "helper/protocol/OpenVpnConfiguration.h"
#include "platform/posix/CommandSearch.h"
#include "platform/posix/InstallLayout.h"

namespace {

using namespace tunnelry;
using helper::Handling;
using helper::Shape;

// The OpenVPN that the program runs: in the resources folder of the
// installation (or build tree) that this helper belongs to,
// <prefix>/libexec/tunnelry/tunnelry-helper.
std::string openvpnBesideHelper()
{
    const std::string folder = posix::executableFolder();
    if (folder.empty())
        return {};
    const std::string prefix = folder.substr(0, folder.rfind('/', folder.rfind('/') - 1));
    return posix::appendPathComponent(posix::resourcesFolderUnder(prefix), "openvpn");
}

Handling handlingOf(Shape shape)
{
    switch (shape) {
    case Shape::None:
        return Handling::Refuse;
    case Shape::BundleModes:
        return Handling::ChangeModes;
    case Shape::BundleOwner:
        return Handling::ChangeOwner;
    case Shape::KillOpenVpn:
    case Shape::UnloadDriver:
    case Shape::LoadDriver:
    case Shape::OpenVpnRun:
    case Shape::RestoreNameServers:
        break;
    }
    return Handling::Run;
}

}  // namespace

int main(int argc, char** argv)
{
    constexpr const char* kName = "tunnelry-helper";
    if (argc != 4 || argv[1][0] != '/' || argv[2][0] != '/' || argv[3][0] != '/') {
        std::fprintf(stderr, "%s: not started by Tunnelry\n", kName);
        return 1;
    }
    const helper::CommandRules rules{
        .searchList = helper::builtInSearchList(),
        .openvpnPath = openvpnBesideHelper(),
        .files = {.kextPath = argv[1], .configPath = argv[2], .credentialsPath = argv[3]},
        .nameServerScript = posix::joinPath(posix::executableFolder(), "tunnelry-dns"),
    };
    return helper::serveProgram(kName, [&rules](const std::vector<std::string>& vector) -> helper::Verdict {
        const Shape shape = helper::shapeOf(vector, rules);
        if (shape == Shape::OpenVpnRun)
            if (std::optional<std::string> refusal =
                    helper::configurationRefusal(rules.files.configPath, rules.nameServerScript))
                return {Handling::Answer, std::move(*refusal)};
        return handlingOf(shape);
    });
}
