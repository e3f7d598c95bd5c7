// The switch of the system's resolver setting and its restore, on a folder
// tree of the test's own standing in for the system's root, with the
// resolver managers' commands recorded instead of run. The OpenVPN runs
// that own a setting are real processes of the test's (sleep), read from
// the real /proc.
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "TestCore.h"
#include "dns/ResolverSwitch.h"
#include "dns/TunnelRun.h"

namespace tunnelry::dns {
namespace {

namespace fs = std::filesystem;

// Takes the place of the real commands: what ResolverSwitch would run is noted down, and the
// outcome is whatever the test has set. No resolver tool of the machine is started through it.
class RecordingCommands final : public SystemCommands {
public:
    // Joins the arguments with single spaces, so that a test can compare a command as one string.
    // The command and its input are stored at the same position of calls and inputs.
    int run(const std::vector<std::string>& argv, const std::string& input) override
    {
        std::string line;
        for (const std::string& argument : argv)
            line += (line.empty() ? "" : " ") + argument;
        calls.push_back(line);
        inputs.push_back(input);
        return status;
    }
    // Zero for a device that is not in the map, as if_nametoindex answers for a name without an
    // interface.
    unsigned interfaceIndex(const std::string& device) override
    {
        const auto found = indexes.find(device);
        return found == indexes.end() ? 0 : found->second;
    }
    std::vector<std::string> calls;
    std::vector<std::string> inputs;
    // The result of every command until changed; 1 makes the undoing commands fail too, not just
    // the first one.
    int status = 0;
    // Left empty by most tests, which makes the index unknown at the up.
    std::map<std::string, unsigned> indexes;  // the devices that exist
};

// A process that stands in for a run of OpenVPN while it lives.
class StandIn {
public:
    explicit StandIn(const fs::path& errors)
        : process_({"/bin/sleep", "600"}, {}, errors), run_(tunnelRunOf(process_.pid()).value_or(TunnelRun{}))
    {
    }
    const TunnelRun& run() const { return run_; }
    // run_ is kept as it was, so after this call run() names a process that has ended.
    void end()
    {
        process_.terminate();
        process_.waitFor(std::chrono::seconds(10));
    }

private:
    // Must stay above run_: members are initialised in the order of their declaration, and run_
    // needs the pid.
    test::ChildProcess process_;
    TunnelRun run_;
};

// Every path lies under a temporary folder. Tests mostly make a new ResolverSwitch for each step,
// as separate launches of the program would, so what passes from an up to a later restore or down
// has to be in the state folder. The commands and messages are shared by all of them and add up
// over a test.
class ResolverSwitchTest : public ::testing::Test {
protected:
    // Neither a resolver file nor a manager's tool is put in place, so the switch works on the
    // plain file until a test offers something else.
    void SetUp() override
    {
        fs::create_directories(root() / "etc");
        places_.root = root();
        // Named but not created: making it, with mode 0700, is the task of the first up.
        places_.stateFolder = root() / "var-lib-tunnelry";
        StandIn ended = standIn();
        // Without a real pid here, goneRun_ would name no process that ever lived, and the tests
        // built on it would show nothing.
        ASSERT_GT(ended.run().pid, 0);
        ended.end();
        // Recorded as the owner of a setting, this run lets restore() undo the setting at once; a
        // live owner would hold it back.
        goneRun_ = ended.run();
    }

    StandIn standIn() const { return StandIn(root() / "stand-in.stderr"); }

    fs::path root() const { return folder_.path(); }
    fs::path resolverFile() const { return root() / "etc/resolv.conf"; }

    // Makes the missing parent folders and replaces what the file held.
    void write(const fs::path& path, const std::string& text, fs::perms perms = fs::perms(0644))
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        // Set after the writing, so that the umask of the test process has no say in the mode.
        fs::permissions(path, perms);
    }
    // A file that is not there reads as an empty string, so absence has to be checked with
    // fs::exists.
    std::string read(const fs::path& path) const
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The two things that make the switch choose systemd-resolved: its socket's path and an
    // executable resolvectl. Plain empty files do, since the commands are recorded and nothing
    // connects to the socket.
    void offerResolved()
    {
        write(root() / "run/systemd/resolve/io.systemd.Resolve", "");
        write(root() / "usr/bin/resolvectl", "", fs::perms(0755));
    }
    ResolverSwitch resolverSwitch() { return ResolverSwitch(places_, commands_, messages_); }

    // Bytes a resolver file of a real machine may well hold: comments, no
    // final line feed, a byte that is not ASCII.
    const std::string original_ = "# local network\nnameserver 192.0.2.53\nsearch lan\noptions edns0 \xc3\xa9";
    // One address of each family and a search domain, with no limit to certain domains, so it is
    // meant for all names.
    const PushedDns dns_{.servers = {"10.8.0.1", "fd00::1"}, .searchDomains = {"vpn.example"}};
    tunnelry::test::TempFolder folder_;
    // The run of an OpenVPN that has ended since, as a killed one has.
    TunnelRun goneRun_;
    ResolverPlaces places_;
    RecordingCommands commands_;
    std::ostringstream messages_;
};

// The plain file case from end to end. The owner is a run that has ended, which is why restore()
// may act without a down.
TEST_F(ResolverSwitchTest, FileIsTheTunnelsWhileUpAndByteForByteTheSameAfter)
{
    // 0640 differs from the 0644 that write() gives by default, so the check after the restore
    // shows that the file's own mode came back.
    write(resolverFile(), original_, fs::perms(0640));
    ResolverSwitch resolver = resolverSwitch();
    ASSERT_EQ(resolver.manager(), ResolverManager::File);

    ASSERT_EQ(resolver.up("tun0", dns_, goneRun_), 0) << messages_.str();
    EXPECT_EQ(read(resolverFile()), resolverFileText(dns_));
    struct stat state {};
    ASSERT_EQ(::stat(places_.stateFolder.c_str(), &state), 0);
    // Exactly the owner's rights: the folder keeps what a restore will write back to the system.
    EXPECT_EQ(state.st_mode & 0777, 0700u);

    ASSERT_EQ(resolver.restore(), 0) << messages_.str();
    EXPECT_EQ(read(resolverFile()), original_);
    EXPECT_EQ(fs::status(resolverFile()).permissions(), fs::perms(0640));
    // With the state gone, a second restore would find nothing to undo.
    EXPECT_FALSE(fs::exists(places_.stateFolder / "dns-state"));
    EXPECT_TRUE(commands_.calls.empty());
}

// The state has to tell "no file" from "an empty file"; otherwise the restore would leave an empty
// resolver file behind.
TEST_F(ResolverSwitchTest, FileThatWasNotThereIsGoneAgain)
{
    ResolverSwitch resolver = resolverSwitch();
    ASSERT_EQ(resolver.up("tun0", dns_, goneRun_), 0) << messages_.str();
    EXPECT_EQ(read(resolverFile()), resolverFileText(dns_));
    ASSERT_EQ(resolver.restore(), 0);
    EXPECT_FALSE(fs::exists(resolverFile()));
}

TEST_F(ResolverSwitchTest, SettingLeftByAKilledRunIsPutBackBeforeTheNextIsSaved)
{
    write(resolverFile(), original_);
    ResolverSwitch resolver = resolverSwitch();
    ASSERT_EQ(resolver.up("tun0", dns_, goneRun_), 0);
    // No down ran; the next run comes up over it.
    ASSERT_EQ(resolver.up("tun0", PushedDns{.servers = {"10.9.0.1"}}, goneRun_), 0);
    EXPECT_NE(read(resolverFile()).find("nameserver 10.9.0.1\n"), std::string::npos);
    ASSERT_EQ(resolver.restore(), 0);
    EXPECT_EQ(read(resolverFile()), original_);
}

// The restore compares the file with what the tunnel wrote and leaves it alone when it differs.
// That counts as success, and the state is dropped, so no later restore comes back to the old
// text.
TEST_F(ResolverSwitchTest, FileRewrittenByAnotherProgramMeanwhileIsLeftAsItIs)
{
    write(resolverFile(), original_);
    ResolverSwitch resolver = resolverSwitch();
    ASSERT_EQ(resolver.up("tun0", dns_, goneRun_), 0);
    write(resolverFile(), "nameserver 192.0.2.99\n");
    EXPECT_EQ(resolver.restore(), 0);
    EXPECT_EQ(read(resolverFile()), "nameserver 192.0.2.99\n");
    EXPECT_FALSE(fs::exists(places_.stateFolder / "dns-state"));
}

// Not even the state folder is made by a restore that finds no state.
TEST_F(ResolverSwitchTest, RestoreWithNothingChangedTouchesNothing)
{
    write(resolverFile(), original_);
    EXPECT_EQ(resolverSwitch().restore(), 0);
    EXPECT_EQ(read(resolverFile()), original_);
    EXPECT_FALSE(fs::exists(places_.stateFolder));
}

// Whoever can write in this folder decides what a restore would put into the resolver file. The up
// therefore fails before it changes anything.
TEST_F(ResolverSwitchTest, StateFolderThatOthersMayWriteIsNotTrusted)
{
    write(resolverFile(), original_);
    fs::create_directories(places_.stateFolder);
    fs::permissions(places_.stateFolder, fs::perms(0777));
    EXPECT_NE(resolverSwitch().up("tun0", dns_, goneRun_), 0);
    EXPECT_EQ(read(resolverFile()), original_);
}

TEST_F(ResolverSwitchTest, DeviceNameThatIsNoInterfaceNameChangesNothing)
{
    write(resolverFile(), original_);
    // It would reach resolvectl's command line: an option, or a link of
    // resolvectl's own ADDRESS%IFNAME form, must never be made of it.
    offerResolved();
    // Linux allows 15 bytes for an interface name, so "sixteen-bytes-xx" is one byte too long. The
    // others hold a character outside letters, digits, dot, underscore and hyphen, start with a
    // hyphen, are empty or are a path step.
    for (const char* device : {"", "tun0 --x", "../tun0", "a-very-long-device-name", "-tun0", "--help", "tun0%lo",
                               "tun0:1", "tun0\n", "tun0;id", "t\xc3\xbcn0", "tun0#x", "..", "sixteen-bytes-xx"})
        EXPECT_NE(resolverSwitch().up(device, dns_, goneRun_), 0) << device;
    EXPECT_EQ(read(resolverFile()), original_);
    EXPECT_FALSE(fs::exists(places_.stateFolder / "dns-state"));
    // A refused name leads to no command at all, not even to a revert.
    EXPECT_TRUE(commands_.calls.empty());
    // The accepted side of the same rule, up to the full 15 bytes and with each of the permitted
    // signs inside the name.
    for (const char* device : {"tun0", "tun_1.vpn-a", "fifteen-bytes-x"})
        EXPECT_TRUE(isInterfaceName(device)) << device;
}

TEST_F(ResolverSwitchTest, ServersForSomeDomainsOnlyLeaveTheFileAlone)
{
    write(resolverFile(), original_);
    const PushedDns split{.servers = {"10.8.0.1"}, .routingDomains = {"corp.example"}, .answersEverything = false};
    EXPECT_EQ(resolverSwitch().up("tun0", split, goneRun_), 0);
    EXPECT_EQ(read(resolverFile()), original_);
}

// resolvectl is called three times, in a fixed order. The domain "~." routes all names to the
// tunnel's device, while vpn.example is a search domain. The resolver file is not touched on this
// path.
TEST_F(ResolverSwitchTest, SystemdResolvedGetsTheServersOnTheTunnelDeviceForEveryDomain)
{
    write(resolverFile(), original_);
    offerResolved();
    ResolverSwitch resolver = resolverSwitch();
    ASSERT_EQ(resolver.manager(), ResolverManager::Resolved);
    ASSERT_EQ(resolver.up("tun0", dns_, goneRun_), 0) << messages_.str();
    EXPECT_EQ(commands_.calls, (std::vector<std::string>{"/usr/bin/resolvectl dns tun0 10.8.0.1 fd00::1",
                                                          "/usr/bin/resolvectl domain tun0 ~. vpn.example",
                                                          "/usr/bin/resolvectl default-route tun0 yes"}));
    ASSERT_EQ(resolver.restore(), 0);
    EXPECT_EQ(commands_.calls.back(), "/usr/bin/resolvectl revert tun0");
    EXPECT_EQ(read(resolverFile()), original_);
}

// The counterpart with split servers: "~corp.example" takes the place of "~.", and there is no
// default-route command, so other names keep their servers.
TEST_F(ResolverSwitchTest, SystemdResolvedRoutesOnlyTheirDomainsToServersLimitedToThem)
{
    offerResolved();
    const PushedDns split{.servers = {"10.8.0.1"}, .routingDomains = {"corp.example"}, .answersEverything = false};
    ASSERT_EQ(resolverSwitch().up("tun1", split, goneRun_), 0);
    EXPECT_EQ(commands_.calls, (std::vector<std::string>{"/usr/bin/resolvectl dns tun1 10.8.0.1",
                                                          "/usr/bin/resolvectl domain tun1 ~corp.example"}));
}

// The first command may have taken effect before another fails, so a revert follows the failure.
// Here the revert fails as well, and still no state may remain.
TEST_F(ResolverSwitchTest, ResolvedThatRefusesLeavesNoStateBehind)
{
    offerResolved();
    commands_.status = 1;
    EXPECT_NE(resolverSwitch().up("tun0", dns_, goneRun_), 0);
    EXPECT_EQ(commands_.calls.back(), "/usr/bin/resolvectl revert tun0");
    EXPECT_FALSE(fs::exists(places_.stateFolder / "dns-state"));
}

// The text that would have been the resolver file goes to resolvconf as its input, under the
// device's name with a suffix. The same entry name is used to delete it, so entries of other
// programs for tun0 are left alone.
TEST_F(ResolverSwitchTest, ResolvconfGetsAnEntryOfItsOwnAndLosesItAgain)
{
    write(resolverFile(), original_);
    // Looked up below the test's root, yet the recorded command is /sbin/resolvconf, without that
    // root.
    write(root() / "sbin/resolvconf", "", fs::perms(0755));
    ResolverSwitch resolver = resolverSwitch();
    ASSERT_EQ(resolver.manager(), ResolverManager::Resolvconf);
    ASSERT_EQ(resolver.up("tun0", dns_, goneRun_), 0) << messages_.str();
    ASSERT_EQ(commands_.calls, (std::vector<std::string>{"/sbin/resolvconf -a tun0.tunnelry"}));
    EXPECT_EQ(commands_.inputs.front(), resolverFileText(dns_));
    ASSERT_EQ(resolver.restore(), 0);
    EXPECT_EQ(commands_.calls.back(), "/sbin/resolvconf -d tun0.tunnelry");
    EXPECT_EQ(read(resolverFile()), original_);
}

TEST_F(ResolverSwitchTest, SystemdResolvedIsToldAServersPortAndTheFileNever)
{
    write(resolverFile(), original_);
    const PushedDns ported{.servers = {"10.8.0.1:5353", "[fd00::1]:5300", "10.8.0.2"}};
    // Without systemd-resolved nothing can name the port: nothing changes.
    EXPECT_EQ(resolverSwitch().up("tun0", ported, goneRun_), 0);
    EXPECT_EQ(read(resolverFile()), original_);
    EXPECT_FALSE(fs::exists(places_.stateFolder / "dns-state"));

    // Offered halfway through the test; the ResolverSwitch made after this finds it.
    offerResolved();
    ASSERT_EQ(resolverSwitch().up("tun0", ported, goneRun_), 0) << messages_.str();
    ASSERT_FALSE(commands_.calls.empty());
    EXPECT_EQ(commands_.calls.front(), "/usr/bin/resolvectl dns tun0 10.8.0.1:5353 [fd00::1]:5300 10.8.0.2");
}

// --- The setting is its run's ------------------------------------------

enum class Manager { File, Resolved, Resolvconf };

// Runs the same ownership tests once for every way of changing the resolver.
struct ManagerCase {
    const char* name;
    Manager manager;
};

void PrintTo(const ManagerCase& c, std::ostream* out)
{
    *out << c.name;
}

// ResolverSwitchTest is already a GoogleTest fixture, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class RunOwnsTheSetting : public ResolverSwitchTest, public ::testing::WithParamInterface<ManagerCase> {
protected:
    void SetUp() override
    {
        // Has to come first, as it sets up the folders and goneRun_.
        ResolverSwitchTest::SetUp();
        write(resolverFile(), original_);
        // For Manager::File nothing is offered, which leaves the plain file as the choice.
        if (GetParam().manager == Manager::Resolved)
            offerResolved();
        if (GetParam().manager == Manager::Resolvconf)
            write(root() / "sbin/resolvconf", "", fs::perms(0755));
    }

    // Whether the tunnel's setting is in place: the file is the tunnel's,
    // or no command has undone it.
    bool tunnelsSettingInPlace() const
    {
        if (GetParam().manager == Manager::File)
            return read(resolverFile()) == resolverFileText(dns_);
        // " revert " is resolvectl's undoing and " -d " is resolvconf's. One such call anywhere in
        // the record means that the setting is gone.
        for (const std::string& call : commands_.calls)
            if (call.find(" revert ") != std::string::npos || call.find(" -d ") != std::string::npos)
                return false;
        // The state must also still be there, or no later restore or down could undo the setting.
        return fs::exists(places_.stateFolder / "dns-state");
    }
    // For the two managers with commands the file was never changed, so its comparison shows that
    // undoing did not write to it either.
    bool machinesSettingBack() const
    {
        return !tunnelsSettingInPlace() && read(resolverFile()) == original_ &&
               !fs::exists(places_.stateFolder / "dns-state");
    }
};

// Ownership lies with the run recorded at the up. While that process lives, any other caller gets
// success and no change, so a second session cannot take the servers from a tunnel in use.
TEST_P(RunOwnsTheSetting, OnlyItsOwnDownUndoesItWhileItIsUp)
{
    StandIn openvpn = standIn();
    StandIn otherOpenvpn = standIn();
    ASSERT_EQ(resolverSwitch().up("tun0", dns_, openvpn.run()), 0) << messages_.str();
    ASSERT_TRUE(tunnelsSettingInPlace()) << messages_.str();

    // Another session's launch, and another run's up and down, while it is up.
    EXPECT_EQ(resolverSwitch().restore(), 0);
    // The second run's servers are not applied: the first setting stays, rather than being
    // replaced or stacked.
    EXPECT_EQ(resolverSwitch().up("tun1", PushedDns{.servers = {"10.9.0.1"}}, otherOpenvpn.run()), 0);
    EXPECT_EQ(resolverSwitch().down(otherOpenvpn.run()), 0);
    // A down that cannot tell which run it belongs to does not count as the owner's.
    EXPECT_EQ(resolverSwitch().down(std::nullopt), 0);
    EXPECT_TRUE(tunnelsSettingInPlace()) << messages_.str();
    EXPECT_NE(messages_.str().find("still up (OpenVPN process " + std::to_string(openvpn.run().pid)),
              std::string::npos)
        << messages_.str();

    // The owner's process is still alive at this point, so it is the matching run that permits the
    // undoing.
    ASSERT_EQ(resolverSwitch().down(openvpn.run()), 0) << messages_.str();
    EXPECT_TRUE(machinesSettingBack()) << messages_.str();
}

// The restore that is held back while the owner lives goes through once it has ended, with no down
// in between, as after a kill.
TEST_P(RunOwnsTheSetting, ARestoreAfterTheRunEndedPutsTheMachinesBack)
{
    StandIn openvpn = standIn();
    ASSERT_EQ(resolverSwitch().up("tun0", dns_, openvpn.run()), 0) << messages_.str();
    openvpn.end();
    ASSERT_EQ(resolverSwitch().restore(), 0) << messages_.str();
    EXPECT_TRUE(machinesSettingBack()) << messages_.str();
}

INSTANTIATE_TEST_SUITE_P(Managers, RunOwnsTheSetting,
                         ::testing::Values(ManagerCase{"File", Manager::File}, ManagerCase{"Resolved", Manager::Resolved},
                                           ManagerCase{"Resolvconf", Manager::Resolvconf}),
                         [](const ::testing::TestParamInfo<ManagerCase>& info) { return std::string(info.param.name); });

// A process id alone does not name a run: ids are used again.
TEST_F(ResolverSwitchTest, ARunIsGoneWhenItsIdIsAnotherProcesssOrAZombie)
{
    // A live run is the control: only the changes made below may turn the answer.
    StandIn live = standIn();
    EXPECT_FALSE(isGone(live.run()));
    TunnelRun reused = live.run();
    // Same pid, other start time: what a process looks like that was given the id later.
    reused.startTime += 1;
    EXPECT_TRUE(isGone(reused));
    EXPECT_TRUE(isGone(goneRun_));
    EXPECT_FALSE(tunnelRunOf(goneRun_.pid).has_value());

    // The pipe keeps the child alive until its run has been read; a child that exited at once
    // might be a zombie before that.
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = ::fork();
    // The child closes its copy of the write end, otherwise its read would wait forever: end of
    // file comes once no write end is open.
    if (child == 0) {
        char byte;
        ::close(hold[1]);
        (void)!::read(hold[0], &byte, 1);
        ::_exit(0);
    }
    ::close(hold[0]);
    // Read while the child is blocked, so pid and start time are those of a living process.
    const std::optional<TunnelRun> zombie = tunnelRunOf(child);
    ::close(hold[1]);  // it exits, and is not reaped yet
    ASSERT_TRUE(zombie.has_value());
    // Until waitpid collects it, the zombie keeps its /proc entry with the same pid and start
    // time. isGone therefore has to look at the process state too. Polled, as the exit takes a
    // moment after the pipe is closed.
    EXPECT_TRUE(test::pollUntil([&] { return isGone(*zombie); }, std::chrono::seconds(10)));
    ::waitpid(child, nullptr, 0);

    // The user is the session's login user, as the kernel keeps it.
    const std::string loginuid = read("/proc/self/loginuid");
    const std::optional<TunnelRun> self = tunnelRunOf(::getpid());
    ASSERT_TRUE(self.has_value());
    // 4294967295 is the kernel's value for "no login user set", that is -1 as an unsigned 32-bit
    // number. It must come out as no user and not as a user id.
    EXPECT_EQ(self->user.has_value(), loginuid != "4294967295") << loginuid;
    if (self->user) {
        EXPECT_EQ(std::to_string(*self->user), loginuid);
    }
}

// The text of a state file that has to be rejected, with a name that says what is wrong with it.
struct StateCase {
    const char* name;
    std::string state;
};

void PrintTo(const StateCase& c, std::ostream* out)
{
    *out << c.name;
}

class StateNotOurs : public ResolverSwitchTest, public ::testing::WithParamInterface<StateCase> {};

// What the state folder holds was written by this program; anything else
// is acted on in no way, and kept for whoever looks.
TEST_P(StateNotOurs, IsNeitherActedOnNorRemoved)
{
    // With systemd-resolved in place, a state that was wrongly accepted would lead to a recorded
    // revert, which the check for no commands would catch.
    offerResolved();
    write(resolverFile(), original_);
    // File and folder get the modes the program itself uses, so the refusal can come from the
    // contents alone.
    write(places_.stateFolder / "dns-state", GetParam().state, fs::perms(0600));
    fs::permissions(places_.stateFolder, fs::perms(0700));
    EXPECT_NE(resolverSwitch().restore(), 0);
    // An up fails too, since going on would overwrite the state that is to be kept.
    EXPECT_NE(resolverSwitch().up("tun0", dns_, goneRun_), 0);
    // front() is evaluated only when the check has failed, that is when there is a call to show.
    EXPECT_TRUE(commands_.calls.empty()) << commands_.calls.front();
    EXPECT_EQ(read(resolverFile()), original_);
    EXPECT_EQ(read(places_.stateFolder / "dns-state"), GetParam().state);
}

// One departure from the format in each: a line that is unknown or doubled, a missing final line
// feed, a value that is no number, or lines that do not fit together. A run needs its user, a file
// needs what was there before, and an index is not accepted for the file manager. Huge adds 2 <<
// 20, or 2,097,152, line feeds to a state that is otherwise well formed.
INSTANTIATE_TEST_SUITE_P(
    States, StateNotOurs,
    ::testing::Values(StateCase{"UnknownLine", "manager resolved\ndevice tun0\nrevert all\n"},
                      StateCase{"LineTwice", "manager resolved\ndevice tun0\ndevice tun1\n"},
                      StateCase{"NoFinalLineFeed", "manager resolved\ndevice tun0"},
                      StateCase{"OptionAsDevice", "manager resolved\ndevice --help\n"},
                      StateCase{"UnknownManager", "manager shell\ndevice tun0\n"},
                      StateCase{"RunThatIsNoNumber", "manager resolved\ndevice tun0\nrun 12x 5\nuser 0\n"},
                      StateCase{"RunWithoutUser", "manager resolved\ndevice tun0\nrun 12 5\n"},
                      StateCase{"FileWithoutBefore", "manager file\ndevice tun0\n"},
                      StateCase{"IndexThatIsNoNumber", "manager resolved\ndevice tun0\nindex 3x\n"},
                      StateCase{"IndexZero", "manager resolved\ndevice tun0\nindex 0\n"},
                      StateCase{"IndexOfTheFile", "manager file\ndevice tun0\nbefore absent\nindex 3\n"},
                      StateCase{"Huge", "manager resolved\ndevice tun0\n" + std::string(2 << 20, '\n')}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

// A state of a version that did not record its run is put back as before.
TEST_F(ResolverSwitchTest, StateWithoutItsRunIsPutBack)
{
    offerResolved();
    // Neither a run nor an index: no owner has to be waited for and no index can be compared, so
    // the device is reverted by its name.
    write(places_.stateFolder / "dns-state", "manager resolved\ndevice tun0\n", fs::perms(0600));
    fs::permissions(places_.stateFolder, fs::perms(0700));
    EXPECT_EQ(resolverSwitch().restore(), 0) << messages_.str();
    EXPECT_EQ(commands_.calls, (std::vector<std::string>{"/usr/bin/resolvectl revert tun0"}));
}

// systemd-resolved's settings belong to the device by its index: a device of
// the same name later is another one.
struct DeviceCase {
    const char* name;
    unsigned indexAtUp;       // 0: not there as far as the up could tell
    unsigned indexAtRestore;  // 0: gone
    bool reverted;
    // Text that the messages must contain; it tells a device left alone from a finished restore.
    const char* message;
};

void PrintTo(const DeviceCase& c, std::ostream* out)
{
    *out << c.name;
}

class ResolvedDevice : public ResolverSwitchTest, public ::testing::WithParamInterface<DeviceCase> {};

// The index noted at the up is compared with the one the name has at the restore. In every case
// the restore succeeds and the state goes; what differs is whether resolvectl is called.
TEST_P(ResolvedDevice, IsRevertedOnlyWhileItIsTheSameDevice)
{
    offerResolved();
    // Storing 0 gives the same answer as a device missing from the map.
    commands_.indexes["tun0"] = GetParam().indexAtUp;
    ASSERT_EQ(resolverSwitch().up("tun0", dns_, goneRun_), 0) << messages_.str();
    // Drops the commands of the up, so that the comparison below sees those of the restore alone.
    commands_.calls.clear();
    commands_.indexes["tun0"] = GetParam().indexAtRestore;
    EXPECT_EQ(resolverSwitch().restore(), 0) << messages_.str();
    EXPECT_EQ(commands_.calls, GetParam().reverted ? std::vector<std::string>{"/usr/bin/resolvectl revert tun0"}
                                                   : std::vector<std::string>{});
    EXPECT_NE(messages_.str().find(GetParam().message), std::string::npos) << messages_.str();
    EXPECT_FALSE(fs::exists(places_.stateFolder / "dns-state"));
}

// 7 and 7 is the same device, so it is reverted. 7 and 0 means the device took its settings with
// it, and no command is needed. 7 and 9 means another device has the name now, and a revert would
// wipe settings that are not the tunnel's. With 0 at the up there is nothing to compare, so the
// name decides and the revert is made.
INSTANTIATE_TEST_SUITE_P(
    Devices, ResolvedDevice,
    ::testing::Values(DeviceCase{"StillUp", 7, 7, true, "the system's name servers are back"},
                      DeviceCase{"GoneWithTheTunnel", 7, 0, false, "the system's name servers are back"},
                      DeviceCase{"NameTakenByAnotherDevice", 7, 9, false, "tun0 is now another device"},
                      DeviceCase{"IndexNotKnownAtTheUp", 0, 9, true, "the system's name servers are back"}),
    [](const ::testing::TestParamInfo<DeviceCase>& info) { return std::string(info.param.name); });

// --- The resolver tools as child processes ------------------------------

struct ToolCase {
    const char* name;
    std::vector<std::string> argv;
    // What run() must return: the tool's exit status, or one of the constants for outcomes that an
    // exit status cannot express.
    int status;
};

void PrintTo(const ToolCase& c, std::ostream* out)
{
    *out << c.name;
}

// Uses real processes through ChildCommands, so nothing of the folder tree or the recorder is
// needed.
class ResolverTool : public ::testing::TestWithParam<ToolCase> {};

// More input than a pipe holds, so that a tool that does not read it all
// leaves the writer with a broken pipe.
TEST_P(ResolverTool, ThatExitsBeforeReadingItsInputIsReportedAndTheCallerGoesOn)
{
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    // The call is made in a forked process because an unhandled SIGPIPE would end the caller. This
    // way it would end the child, and the test can report it.
    const pid_t caller = ::fork();
    if (caller == 0) {
        ::close(result[0]);
        ChildCommands commands;
        // 1 << 20 is 1,048,576 bytes, while a Linux pipe holds 65,536 by default, so the write
        // cannot finish unless the tool reads.
        const int status = commands.run(GetParam().argv, std::string(1 << 20, 'x'));
        (void)!::write(result[1], &status, sizeof status);
        ::_exit(0);
    }
    ::close(result[1]);
    int status = 0;
    // If the caller died before it wrote, its end of the pipe is closed and the read returns 0
    // instead of blocking.
    const bool answered = ::read(result[0], &status, sizeof status) == sizeof status;
    ::close(result[0]);
    int wait = 0;
    ASSERT_EQ(::waitpid(caller, &wait, 0), caller);
    // Checked before the answer, so that a caller killed by a signal is reported with that signal
    // and not just as a missing answer.
    ASSERT_TRUE(WIFEXITED(wait)) << "the caller was ended by signal " << WTERMSIG(wait);
    ASSERT_TRUE(answered);
    EXPECT_EQ(status, GetParam().status) << commandStatusText(status);
}

// Success with unread input is told apart from plain success: /bin/true exits with 0 but gives
// kCommandLeftInput. A failing tool keeps its own status, 3, although it left the input too. The
// shell that kills itself has no exit status and gives kCommandDidNotRun.
INSTANTIATE_TEST_SUITE_P(
    Tools, ResolverTool,
    ::testing::Values(ToolCase{"ExitsAtOnce", {"/bin/true"}, kCommandLeftInput},
                      ToolCase{"FailsAtOnce", {"/bin/sh", "-c", "exit 3"}, 3},
                      ToolCase{"ReadsAll", {"/bin/sh", "-c", "cat >/dev/null"}, 0},
                      ToolCase{"EndedBySignal", {"/bin/sh", "-c", "kill -9 $$"}, kCommandDidNotRun}),
    [](const ::testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tunnelry::dns
