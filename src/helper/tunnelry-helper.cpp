// Tunnelry's root helper. The program starts it once through the elevation
// program (pkexec) as
//
//   tunnelry-helper KEXT_PATH CONFIG_PATH CREDENTIALS_PATH
//
// naming the files its commands work on, and then asks it, over the socket
// it inherited as standard input and output, to run argument vectors with
// root rights.
//
// It serves that socket alone: the only other socket it listens on is an
// OpenVPN run's management socket, in a root-only folder, for that
// OpenVPN's one connection. It runs only the commands that the program itself sends
// (see CommandShapes.h), with the executables that this build's command
// search list finds and the OpenVPN beside it, on the files named when it
// was started, which must be its user's (StartPaths.h); nothing sent later
// can change them. OpenVPN gets sealed copies of its two files, read by the
// helper itself, the configuration as the helper's own text of the
// directives it accepted (OpenVpnRunFiles.h), with two of its own that have
// OpenVPN's management interface connect to the helper alone, whose state
// lines it relays to the program as fixed-shape messages
// (OpenVpnStateRelay.h).
// When the program's end of the socket closes, whether the program quit,
// crashed or was killed, it ends every process below it and exits, so that
// no root process outlives the program; then it runs the build's own
// "tunnelry-dns restore", since an OpenVPN ended that way may not have run
// its down script, and removes the leak guard that it put up
// (LeakGuardShapes.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <unistd.h>

#include "helper/HelperService.h"
#include "helper/LeakGuardShapes.h"
#include "helper/OpenVpnRunFiles.h"
#include "helper/OpenVpnStateRelay.h"
#include "helper/SoftRestartShape.h"
#include "helper/StartPaths.h"
#include "protocol/CommandShapes.h"
#include "platform/posix/InstallLayout.h"
#include "platform/posix/Spawn.h"

namespace {

using namespace tunnelry;
using helper::Handling;
using helper::Shape;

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

// The program's OpenVPN run on sealed copies of the files that its vector
// names, or the one line that says why it does not run.
helper::Verdict openVpnRun(std::vector<std::string> vector, const helper::CommandRules& rules,
                           const helper::InstallationFiles& installation, uid_t programUser)
{
    // Without its relay OpenVPN still runs: the program then reads the
    // restarts from OpenVPN's output, as it does without a helper.
    std::unique_ptr<helper::OpenVpnStateRelay> relay = helper::OpenVpnStateRelay::open(helper::kStateRelayBase);
    if (!relay)
        std::fprintf(stderr, "tunnelry-helper: OpenVPN's state is not relayed: no socket in %s: %s\n",
                     helper::kStateRelayBase, std::strerror(errno));
    std::variant<helper::SealedRunFiles, std::string> sealed =
        helper::sealRunFiles(rules.files, programUser, installation, relay ? relay->directives() : std::string());
    if (std::string* refusal = std::get_if<std::string>(&sealed))
        return {Handling::Answer, std::move(*refusal)};
    helper::SealedRunFiles& files = std::get<helper::SealedRunFiles>(sealed);
    // openvpn --remote SERVER PORT tcp --config C --auth-user-pass R
    vector[6] = helper::descriptorPath(files.configuration.get());
    vector[8] = helper::descriptorPath(files.credentials.get());
    helper::Verdict verdict(Handling::Run);
    verdict.replacement = std::move(vector);
    verdict.passedOn.push_back(std::move(files.configuration));
    verdict.passedOn.push_back(std::move(files.credentials));
    if (files.added)
        verdict.stateRelay = std::move(relay);
    return verdict;
}

// The machine's name servers back once OpenVPN is gone, with nothing of
// anyone's in the command: the script beside this helper, "restore", a
// clean environment. It leaves alone the setting of a tunnel that is still
// up (another session's).
void restoreNameServers(const std::string& script)
{
    if (script.empty() || ::access(script.c_str(), X_OK) != 0)
        return;
    const char* const arguments[] = {script.c_str(), "restore", nullptr};
    // Its messages go to the helper's standard error, as a command's do.
    const posix::SpawnResult started = posix::spawn(script.c_str(), arguments, {.standardOutput = 2});
    if (started.pid > 0)
        posix::waitForExit(started.pid);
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
        .openvpnPath = posix::openvpnPathUnder(posix::rootSidePrefix()),
        .files = {.kextPath = argv[1], .configPath = argv[2], .credentialsPath = argv[3]},
        .nameServerScript = posix::nameServerScriptUnder(posix::rootSidePrefix()),
    };
    // The files of this installation that a configuration may name, as
    // client.conf names them, and that client.conf itself.
    const helper::InstallationFiles installation{.script = rules.nameServerScript,
                                                 .ca = posix::providerCaUnder(posix::rootSidePrefix()),
                                                 .configuration = posix::clientConfigurationUnder(posix::rootSidePrefix())};
    helper::LeakGuardShapes guard(posix::guardProgramUnder(posix::rootSidePrefix()), rules.searchList);
    const int status = helper::serveProgram(
        kName,
        [&rules, &installation, &guard](const std::vector<std::string>& vector, uid_t programUser) -> helper::Verdict {
            if (std::optional<helper::Verdict> guarding = guard.verdictFor(vector))
                return std::move(*guarding);
            if (helper::isSoftRestart(vector, rules.searchList))
                return Handling::Run;
            const Shape shape = helper::shapeOf(vector, rules);
            if (shape == Shape::OpenVpnRun)
                return openVpnRun(vector, rules, installation, programUser);
            return handlingOf(shape);
        },
        [&rules, &installation](uid_t programUser) {
            return helper::startPathsRefusal(rules.files, programUser, installation.configuration);
        });
    // Only after a served program: the helper has then ended all it started.
    if (status == 0)
        restoreNameServers(rules.nameServerScript);
    guard.programEnded();
    return status;
}
