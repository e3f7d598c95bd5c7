// The root side tried as an attacker of the same machine would: each attack
// on the real helper, the real layer and the real program, run as an
// ordinary user that the test makes (a user id of its own, with no rights),
// and shown to get nothing. As root every test runs in a network, PID and
// mount namespace of its own; what needs root skips without it.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "E2eNamespace.h"
#include "OpenVpnTestServer.h"
#include "RelayDirectives.h"
#include "TestCore.h"
#include "protocol/CommandShapes.h"
#include "protocol/HelperProtocol.h"
#include "platform/linux/LinuxAuthorization.h"
#include "platform/posix/CommandSearch.h"
#include "platform/posix/UniqueFd.h"

namespace tunnelry::test {
namespace {

using helper::RunStatus;
using Vector = std::vector<std::string>;

// The ordinary user of these tests: a user id that no account of the
// machine has, so it owns nothing and may do nothing but what any user may.
constexpr uid_t kUser = 61873;

bool asRootInOwnNamespace()
{
    return ::geteuid() == 0 && insideE2eNamespace();
}

#define REQUIRE_ROOT_IN_OWN_NAMESPACE()                                                                            \
    if (!asRootInOwnNamespace())                                                                                   \
    GTEST_SKIP() << "needs root: runs the program as a user of the test's own, in namespaces of the test's own"

void giveTo(const fs::path& path, uid_t user)
{
    ::lchown(path.c_str(), user, user);
    if (fs::is_directory(fs::symlink_status(path)))
        for (const auto& entry : fs::recursive_directory_iterator(path))
            ::lchown(entry.path().c_str(), user, user);
}

// What a file of /proc holds; empty for a process that has gone meanwhile.
std::string readProcFile(const fs::path& path)
{
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    char buffer[4096];
    for (ssize_t n; file && (n = ::read(file.get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// True once pid is gone or only a zombie is left of it.
bool gone(pid_t pid)
{
    const std::string stat = readProcFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty())
        return true;
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// In a child of the test: becomes kUser for good (no groups, no way back).
void becomeTheUser()
{
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 ||
        ::setresuid(kUser, kUser, kUser) != 0)
        ::_exit(120);
}

// Starts argv with the environment given and both output streams in
// outputFile, as kUser when asUser.
pid_t start(const Vector& argv, const Vector& environment, const fs::path& outputFile, bool asUser)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& e : environment)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        ::dup2(out, 1);
        ::dup2(out, 2);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        if (asUser)
            becomeTheUser();
        ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    }
    return pid;
}

// Runs body in a child process as kUser; its exit status.
int runAsUser(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        becomeTheUser();
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The place of one test: a folder that the test's user may enter, with the
// build's program, helper and client copied into an installation layout of
// its own (the build tree itself is not the user's to read), the OpenVPN of
// that layout beside them, and the three files the program names.
class RootSide : public testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(folder_.path().c_str(), 0755);
        for (const char* part : {"bin", "libexec", "libexec/tunnelry", "resources", "home", "run"})
            fs::create_directories(at(part));
        fs::copy_file(TUNNELRY_HARNESS_PATH, program());
        fs::copy_file(TUNNELRY_REAL_HELPER_PATH, helperPath());
        fs::copy_file(TUNNELRY_ROOT_SIDE_CLIENT_PATH, client());
        fs::create_symlink(openvpnOfTheSystem(), openvpn());
        writeFile(elevation(), "#!/bin/sh\nexec \"$@\"\n", 0755);
        writeFile(at("bundle/tun.kext/Contents/Info.plist"), "<plist><dict></dict></plist>\n");
        writeFile(config(), "client\ndev tun\nnobind\nconnect-retry 1\nca " + ownCa().string() + "\n");
        writeFile(credentials(), "demo\nsecret\n", 0600);
        makeCa();
        for (const char* part : {"home", "run", "bundle"})
            giveTo(at(part), kUser);
        giveTo(credentials(), kUser);
        // The credentials file lies in the user's private runtime folder.
        ::chmod(at("run").c_str(), 0700);
    }

    void TearDown() override
    {
        for (pid_t pid : started_)
            if (!gone(pid))
                ::kill(pid, SIGKILL);
        for (pid_t pid : started_)
            ::waitpid(pid, nullptr, 0);
    }

    static std::string openvpnOfTheSystem()
    {
        for (const char* path : {"/usr/sbin/openvpn", "/usr/bin/openvpn"})
            if (fs::exists(path))
                return path;
        return "/usr/sbin/openvpn";
    }

    void makeCa()
    {
        const CommandResult made =
            runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", at("ca.key").string(), "-out", ownCa().string(), "-days", "1", "-subj", "/CN=test-ca"});
        ASSERT_EQ(made.status, 0) << made.errors;
        ::chmod(ownCa().c_str(), 0644);
    }

    fs::path at(const std::string& part) const { return folder_.path() / part; }
    fs::path program() const { return at("bin/tunnelry-under-test"); }
    fs::path helperPath() const { return at("libexec/tunnelry/tunnelry-helper"); }
    fs::path client() const { return at("bin/root-side-client"); }
    fs::path elevation() const { return at("bin/elevate"); }
    fs::path openvpn() const { return at("resources/openvpn"); }
    fs::path kext() const { return at("bundle/tun.kext"); }
    fs::path config() const { return at("home/client.conf"); }
    fs::path credentials() const { return at("run/credentials"); }
    // The one CA file that a configuration may name: the layout's own.
    fs::path ownCa() const { return at("resources/provider-ca.pem"); }
    Vector files() const { return {kext().string(), config().string(), credentials().string()}; }

    // The program's OpenVPN run, with the server and port given.
    Vector openvpnRun(const std::string& server = "127.0.0.1", const std::string& port = "1194") const
    {
        return {openvpn().string(), "--remote", server, port, "tcp", "--config", config().string(),
                "--auth-user-pass", credentials().string()};
    }

    static std::string found(const char* name)
    {
        return posix::findInPath(name, helper::builtInSearchList()).value_or(std::string("/missing/") + name);
    }

    // The real program, started by the user, with its helper started
    // through the stand-in for an approved pkexec; its output in
    // program-output; overrides: variables that take the place of those
    // of the same name.
    pid_t startProgram(const Vector& overrides = {})
    {
        const fs::path home = at("home");
        Vector environment{"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                           "XDG_DATA_HOME=" + (home / "data").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
                           "QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin",
                           "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus",
                           "TUNNELRY_TEST_SERVICE_BASE_URL=https://127.0.0.1:9",
                           "TUNNELRY_TEST_ELEVATION_PROGRAM=" + elevation().string()};
        for (const std::string& override : overrides)
            std::erase_if(environment, [&](const std::string& variable) {
                return variable.substr(0, variable.find('=')) == override.substr(0, override.find('='));
            });
        environment.insert(environment.end(), overrides.begin(), overrides.end());
        return track(start({program().string()}, environment, at("program-output"), true));
    }

    pid_t track(pid_t pid)
    {
        started_.push_back(pid);
        return pid;
    }

    TempFolder folder_;
    std::vector<pid_t> started_;
};

// The real helper on a socket of the test's, which plays the program: the
// helper is started as the program starts it, with the three files.
class HelperOnSocket {
public:
    HelperOnSocket(const fs::path& helper, const Vector& arguments, const fs::path& errors)
    {
        // Made by the user, as the program makes it: the helper takes the
        // files of the socket's maker.
        const bool asUser = ::geteuid() == 0 && ::setresuid(-1, kUser, -1) == 0;
        int pair[2];
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair);
        if (asUser && ::setresuid(-1, 0, -1) != 0)
            std::abort();
        socket_.reset(pair[0]);
        UniqueFd theirs(pair[1]);
        Vector argv{helper.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        child_.emplace(argv, ChildProcess::inheritedEnvironment(), theirs.get(), errors);
        theirs.reset();
        std::optional<helper::Message> first = helper::receiveMessage(socket_.get());
        ready_ = first && first->bytes == helper::kindOnly(helper::MessageKind::Ready);
    }

    // The helper ends once the program's end is closed; it is waited for,
    // not killed, so that what it does on the way out is done.
    ~HelperOnSocket()
    {
        socket_.reset();
        while (child_->running())
            child_->waitFor(std::chrono::seconds(60));
    }

    bool ready() const { return ready_; }
    pid_t pid() const { return child_->pid(); }
    int socket() const { return socket_.get(); }

    // The answer to a run request, with the command's output (if any) read
    // to its end, or kept in output for the caller.
    std::optional<RunStatus> run(const Vector& vector, UniqueFd* output = nullptr)
    {
        std::vector<const char*> arguments;
        for (std::size_t i = 1; i < vector.size(); ++i)
            arguments.push_back(vector[i].c_str());
        arguments.push_back(nullptr);
        int pair[2];
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair);
        UniqueFd ours(pair[0]);
        UniqueFd theirs(pair[1]);
        if (!helper::sendMessage(socket_.get(), helper::encodeRunRequest(vector[0].c_str(), arguments.data()),
                                 theirs.get()))
            return std::nullopt;
        theirs.reset();
        std::optional<helper::Message> reply = helper::receiveMessage(ours.get());
        if (!reply)
            return std::nullopt;
        if (output != nullptr) {
            *output = std::move(reply->fd);
        } else if (reply->fd) {
            char buffer[256];
            while (::read(reply->fd.get(), buffer, sizeof buffer) > 0) {
            }
        }
        return helper::decodeStatus(reply->bytes);
    }

    // Closes the program's end, as a program that ends does.
    void close() { socket_.reset(); }

    // The exit status once it has ended, none before the time-out.
    std::optional<int> waitForExit(std::chrono::seconds timeout) { return child_->waitFor(timeout); }

private:
    UniqueFd socket_;
    std::optional<ChildProcess> child_;
    bool ready_ = false;
};

// --- The helper runs only the program's own commands ----------------------

struct ShapeCase {
    const char* name;
    std::function<Vector(const RootSide&)> vector;
    bool runs;
};

void PrintTo(const ShapeCase& c, std::ostream* out)
{
    *out << c.name;
}

class HelperShapes : public RootSide, public testing::WithParamInterface<ShapeCase> {
public:
    // Accessible to the table.
    using RootSide::config;
    using RootSide::credentials;
    using RootSide::found;
    using RootSide::helperPath;
    using RootSide::kext;
    using RootSide::openvpn;
    using RootSide::openvpnOfTheSystem;
    using RootSide::openvpnRun;
};

TEST_P(HelperShapes, RunsOnlyTheShapesTheProgramSends)
{
    const ShapeCase& c = GetParam();
    if (std::string(c.name) == "KillOpenVpn" && !asRootInOwnNamespace())
        GTEST_SKIP() << "killall openvpn runs only inside a PID namespace of the test's own (needs root)";
    HelperOnSocket helper(helperPath(), files(), at("helper-errors"));
    ASSERT_TRUE(helper.ready()) << readFile(at("helper-errors"));

    const Vector vector = c.vector(*this);
    EXPECT_EQ(helper.run(vector), c.runs ? RunStatus::Started : RunStatus::Refused);
    helper.close();
    EXPECT_EQ(helper.waitForExit(std::chrono::seconds(10)), 0);
    const std::string errors = readFile(at("helper-errors"));
    if (c.runs) {
        EXPECT_EQ(errors.find("refused"), std::string::npos) << errors;
    } else {
        EXPECT_EQ(errors, "tunnelry-helper: refused: " + helper::describeVector(vector) + "\n");
    }
}

using S = HelperShapes;
INSTANTIATE_TEST_SUITE_P(
    Vectors, HelperShapes,
    testing::Values(
        ShapeCase{"KillOpenVpn", [](const RootSide&) { return Vector{S::found("killall"), "openvpn"}; }, true},
        ShapeCase{"BundleModes",
                  [](const RootSide& t) {
                      return Vector{S::found("chmod"), "-R", "755", static_cast<const S&>(t).kext().string()};
                  },
                  true},
        ShapeCase{"BundleOwner",
                  [](const RootSide& t) {
                      return Vector{S::found("chown"), "-R", "root:root", static_cast<const S&>(t).kext().string()};
                  },
                  true},
        ShapeCase{"AnyOtherProgram", [](const RootSide&) { return Vector{"/bin/sh", "-c", "id"}; }, false},
        ShapeCase{"KillallOfAnotherName", [](const RootSide&) { return Vector{S::found("killall"), "sshd"}; },
                  false},
        ShapeCase{"KillallWithAnOption",
                  [](const RootSide&) { return Vector{S::found("killall"), "-9", "openvpn"}; }, false},
        ShapeCase{"ChmodOfAnotherPath",
                  [](const RootSide&) { return Vector{S::found("chmod"), "-R", "755", "/etc"}; }, false},
        ShapeCase{"ChmodToOtherModes",
                  [](const RootSide& t) {
                      return Vector{S::found("chmod"), "-R", "777", static_cast<const S&>(t).kext().string()};
                  },
                  false},
        ShapeCase{"ChmodFromAFolderOutsideTheSearchList",
                  [](const RootSide& t) {
                      const auto& s = static_cast<const S&>(t);
                      return Vector{(s.kext().parent_path() / "chmod").string(), "-R", "755", s.kext().string()};
                  },
                  false},
        ShapeCase{"ChownToAnotherOwner",
                  [](const RootSide& t) {
                      return Vector{S::found("chown"), "-R", "61873:61873", static_cast<const S&>(t).kext().string()};
                  },
                  false},
        ShapeCase{"DriverLoadOfAnotherBundle",
                  [](const RootSide&) { return Vector{S::found("kextload"), "/tmp/other.kext"}; }, false},
        ShapeCase{"OpenVpnOnAnotherPort",
                  [](const RootSide& t) { return static_cast<const S&>(t).openvpnRun("127.0.0.1", "1195"); }, false},
        ShapeCase{"ServerBeginningWithADash",
                  [](const RootSide& t) { return static_cast<const S&>(t).openvpnRun("--up=/bin/sh", "1194"); },
                  false},
        ShapeCase{"AnotherConfiguration",
                  [](const RootSide& t) {
                      Vector v = static_cast<const S&>(t).openvpnRun();
                      v[6] = "/etc/openvpn/other.conf";
                      return v;
                  },
                  false},
        ShapeCase{"OtherCredentials",
                  [](const RootSide& t) {
                      Vector v = static_cast<const S&>(t).openvpnRun();
                      v[8] = "/etc/shadow";
                      return v;
                  },
                  false},
        ShapeCase{"AnotherOpenVpn",
                  [](const RootSide& t) {
                      Vector v = static_cast<const S&>(t).openvpnRun();
                      v[0] = S::openvpnOfTheSystem();
                      return v;
                  },
                  false},
        ShapeCase{"RestoreNameServers",
                  [](const RootSide& t) {
                      // The build's tunnelry-dns, beside the helper as installed.
                      const fs::path script = static_cast<const S&>(t).helperPath().parent_path() / "tunnelry-dns";
                      fs::copy_file(TUNNELRY_REAL_DNS_SCRIPT_PATH, script);
                      return Vector{script.string(), "restore"};
                  },
                  true},
        ShapeCase{"NameServerScriptWithOtherArguments",
                  [](const RootSide& t) {
                      const fs::path script = static_cast<const S&>(t).helperPath().parent_path() / "tunnelry-dns";
                      return Vector{script.string(), "tun0", "1500", "1500", "10.8.0.2", "255.255.255.0", "init"};
                  },
                  false},
        ShapeCase{"RestoreByAnotherScript",
                  [](const RootSide& t) {
                      return Vector{(static_cast<const S&>(t).kext().parent_path() / "tunnelry-dns").string(),
                                    "restore"};
                  },
                  false},
        ShapeCase{"OpenVpnWithMoreOptions",
                  [](const RootSide& t) {
                      Vector v = static_cast<const S&>(t).openvpnRun();
                      v.insert(v.end(), {"--script-security", "2"});
                      return v;
                  },
                  false}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

TEST_F(RootSide, HelperServesOnlyWithTheFilesOfTheProgramNamedAtItsStart)
{
    // Without the three files it does not serve at all.
    for (const Vector& arguments : {Vector{}, Vector{kext().string()}, Vector{"relative", "a", "b"}}) {
        HelperOnSocket helper(helperPath(), arguments, at("helper-errors"));
        EXPECT_FALSE(helper.ready());
        EXPECT_EQ(helper.waitForExit(std::chrono::seconds(10)), 1);
    }
    EXPECT_NE(readFile(at("helper-errors")).find("not started by Tunnelry"), std::string::npos);
}

// --- The helper starts only on paths that are its user's ------------------

std::string readOutput(int fd, std::chrono::milliseconds timeout, const std::function<bool(const std::string&)>& enough);

// Mode, owner and contents of everything in a tree, to show it unchanged.
std::map<std::string, std::string> stateOf(const fs::path& tree)
{
    std::map<std::string, std::string> state;
    const auto note = [&state](const fs::path& path) {
        struct stat status {};
        ::lstat(path.c_str(), &status);
        std::ostringstream line;
        line << std::oct << (status.st_mode & 07777) << std::dec << " " << status.st_uid << ":" << status.st_gid;
        if (S_ISREG(status.st_mode))
            line << " " << readFile(path);
        state[path.string()] = line.str();
    };
    note(tree);
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(tree, error))
        note(entry.path());
    return state;
}

// The user's folders of the fixture and the places that the cases make.
std::map<std::string, std::string> stateOfTheFiles(const fs::path& folder)
{
    std::map<std::string, std::string> state;
    for (const char* part : {"home", "run", "bundle", "roots", "others", "shared"})
        if (fs::exists(folder / part))
            state.merge(stateOf(folder / part));
    return state;
}

// One kind of place to start the helper on: which of its paths it names,
// how the test lays it out, and how the one line goes on after the path.
struct StartCase {
    const char* name;
    std::function<fs::path(const fs::path& folder)> place;  // makes the place, returns the path
    int which;                                              // 0 bundle, 1 configuration, 2 credentials
    std::function<std::string(const fs::path& path)> why;
};

void PrintTo(const StartCase& c, std::ostream* out)
{
    *out << c.name;
}

// A folder of owner's with mode, holding a secret of owner's that only
// owner may read.
fs::path secretFolder(const fs::path& folder, uid_t owner, mode_t mode)
{
    fs::create_directories(folder);
    writeFile(folder / "secret", "root-of-the-machine\n$6$rootshash$NotForTheServer\n", 0600);
    ::chown(folder.c_str(), owner, owner);
    ::chown((folder / "secret").c_str(), owner, owner);
    ::chmod(folder.c_str(), mode);
    return folder;
}

fs::path secretTree(const fs::path& folder, uid_t owner)
{
    const fs::path tree = secretFolder(folder, owner, 0700) / "tun.kext";
    writeFile(tree / "Contents/Info.plist", "<plist><dict></dict></plist>\n", 0600);
    for (const fs::path& part : {tree, tree / "Contents", tree / "Contents/Info.plist"})
        ::chown(part.c_str(), owner, owner);
    ::chmod(tree.c_str(), 0700);
    ::chmod((tree / "Contents").c_str(), 0700);
    return tree;
}

std::string folderOf(const fs::path& path, const char* whose)
{
    return "lies in " + path.parent_path().string() + ", a folder of " + whose + ", not the user's";
}

class RefusedStart : public RootSide, public testing::WithParamInterface<StartCase> {};

TEST_P(RefusedStart, IsOneLineAndLeavesEveryFileAsItWas)
{
    REQUIRE_ROOT_IN_OWN_NAMESPACE();
    const StartCase& c = GetParam();
    const fs::path path = c.place(folder_.path());
    Vector names = files();
    names[c.which] = path.string();
    const auto before = stateOfTheFiles(folder_.path());

    HelperOnSocket helper(helperPath(), names, at("helper-errors"));
    // Had it started, the program's own commands on those paths would open
    // up or take the tree, or show the file's first line.
    std::string said;
    if (helper.ready()) {
        helper.run({found("chmod"), "-R", "755", names[0]});
        helper.run({found("chown"), "-R", "root:root", names[0]});
        Vector run = openvpnRun();
        run[6] = names[1];
        run[8] = names[2];
        UniqueFd output;
        if (helper.run(run, &output) == RunStatus::Started)
            said = readOutput(output.get(), std::chrono::seconds(5), {});
        helper.close();
    }
    EXPECT_FALSE(helper.ready());
    EXPECT_EQ(helper.waitForExit(std::chrono::seconds(30)), 1);
    EXPECT_EQ(readFile(at("helper-errors")), "tunnelry-helper: refusing to start: " +
                          std::string(c.which == 0 ? "the driver bundle " : c.which == 1 ? "the configuration "
                                                                                           : "the credentials file ") +
                          path.string() + " " + c.why(path) + "\n");
    EXPECT_EQ(stateOfTheFiles(folder_.path()), before);
    EXPECT_EQ(said.find("root-of-the-machine"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Places, RefusedStart,
    testing::Values(
        StartCase{"RootOnlyTreeAsBundle", [](const fs::path& f) { return secretTree(f / "roots", 0); }, 0,
                  [](const fs::path& p) { return folderOf(p, "root's"); }},
        StartCase{"AnotherUsersTreeAsBundle", [](const fs::path& f) { return secretTree(f / "others", kUser + 1); },
                  0, [](const fs::path& p) { return folderOf(p, "another user's"); }},
        StartCase{"BundleOfAnotherName",
                  [](const fs::path& f) {
                      const fs::path tree = f / "home/other.kext";
                      fs::create_directories(tree);
                      giveTo(tree, kUser);
                      return tree;
                  },
                  0, [](const fs::path&) { return std::string("is not named tun.kext"); }},
        StartCase{"BundleBehindALink",
                  [](const fs::path& f) {
                      secretTree(f / "roots", 0);
                      fs::create_directory_symlink(f / "roots", f / "home/linked");
                      return f / "home/linked/tun.kext";
                  },
                  0, [](const fs::path&) { return std::string("lies behind a link"); }},
        StartCase{"RootOnlyFileAsConfiguration",
                  [](const fs::path& f) { return secretFolder(f / "roots", 0, 0700) / "secret"; }, 1,
                  [](const fs::path& p) { return folderOf(p, "root's"); }},
        StartCase{"RootOnlyFileInTheUsersFolderAsConfiguration",
                  [](const fs::path& f) {
                      writeFile(f / "home/roots.conf", "root-of-the-machine\n", 0600);
                      return f / "home/roots.conf";
                  },
                  1, [](const fs::path&) { return std::string("belongs to root"); }},
        StartCase{"CredentialsInAFolderOthersMayEnter",
                  [](const fs::path& f) {
                      writeFile(f / "home/credentials", "demo\nsecret\n", 0600);
                      giveTo(f / "home/credentials", kUser);
                      return f / "home/credentials";
                  },
                  2,
                  [](const fs::path& p) {
                      return "lies in " + p.parent_path().string() + ", a folder that others may enter";
                  }},
        StartCase{"CredentialsInASharedFolderOfRoots",
                  [](const fs::path& f) {
                      fs::create_directories(f / "shared");
                      ::chmod((f / "shared").c_str(), 01777);
                      return f / "shared/credentials";
                  },
                  2, [](const fs::path& p) { return folderOf(p, "root's"); }}),
    [](const testing::TestParamInfo<StartCase>& info) { return info.param.name; });

TEST_F(RootSide, TheProgramSaysWhyItsHelperWouldNotStart)
{
    REQUIRE_ROOT_IN_OWN_NAMESPACE();
    // The user's data folder, where the driver bundle goes, is root's.
    const fs::path data = at("roots-data");
    fs::create_directories(data);
    ::chmod(data.c_str(), 0755);
    const pid_t tunnelry = startProgram({"XDG_DATA_HOME=" + data.string()});
    const std::string line = "Tunnelry cannot start its root helper: the driver bundle " +
                             (data / "Tunnelry/tun.kext").string() + " lies in " + data.string() +
                             ", a folder of root's, not the user's.";
    EXPECT_TRUE(pollUntil([&] { return readFile(at("program-output")).find(line) != std::string::npos; },
                          std::chrono::seconds(60)))
        << readFile(at("program-output"));
    EXPECT_FALSE(fs::exists(data / "Tunnelry"));
    ::kill(tunnelry, SIGKILL);
    ::waitpid(tunnelry, nullptr, 0);
}

// --- A process of the same user cannot borrow the program ----------------

// The descriptors that a process of kUser could take from pid with
// pidfd_getfd; -1 when pidfd_open itself failed.
int takenDescriptors(pid_t pid)
{
    return runAsUser([pid] {
        const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (process < 0)
            return 255;
        int taken = 0;
        for (int fd = 0; fd < 256; ++fd) {
            const int copy = static_cast<int>(::syscall(SYS_pidfd_getfd, process, fd, 0));
            if (copy >= 0) {
                ++taken;
                ::close(copy);
            }
        }
        return std::min(taken, 254);
    });
}

// Whether a process of kUser can attach to pid or read its memory.
bool canAttachOrRead(pid_t pid)
{
    return runAsUser([pid] {
               if (::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0)
                   return 1;
               const std::string mem = "/proc/" + std::to_string(pid) + "/mem";
               if (const int fd = ::open(mem.c_str(), O_RDONLY); fd >= 0) {
                   ::close(fd);
                   return 1;
               }
               return 0;
           }) != 0;
}

TEST_F(RootSide, AProcessOfTheSameUserCannotTakeTheProgramsSocketNorReadItsMemory)
{
    REQUIRE_ROOT_IN_OWN_NAMESPACE();
    // The way in works on any ordinary process of the user: a copy of its
    // descriptors is there for the taking.
    const pid_t ordinary = track(start({"/bin/sleep", "60"}, {}, at("sleep-output"), true));
    ASSERT_TRUE(pollUntil([&] { return readFile("/proc/" + std::to_string(ordinary) + "/comm") == "sleep\n"; },
                          std::chrono::seconds(10)));
    EXPECT_GT(takenDescriptors(ordinary), 0) << "pidfd_getfd should work on an ordinary process of the user";

    // The real program, started by the user, with its helper started
    // through the stand-in for an approved pkexec.
    const pid_t tunnelry = startProgram();
    ASSERT_TRUE(pollUntil([&] { return readFile(at("program-output")).find("Loading ") != std::string::npos; },
                          std::chrono::seconds(60)))
        << readFile(at("program-output"));

    EXPECT_EQ(takenDescriptors(tunnelry), 0) << "a descriptor of the program, its helper socket among them, was taken";
    EXPECT_FALSE(canAttachOrRead(tunnelry));
    ::kill(tunnelry, SIGTERM);
    EXPECT_TRUE(pollUntil([&] { return ::waitpid(tunnelry, nullptr, WNOHANG) == tunnelry; }, std::chrono::seconds(30)));
}

// The program's one command after a run or at launch that names no file of
// the program's: the name-server restore, beside the helper, which its list
// takes as it is and nothing else (the table above).
TEST_F(RootSide, TheLaunchsNameServerRestoreReachesTheHelperAndTheProgramGoesOn)
{
    REQUIRE_ROOT_IN_OWN_NAMESPACE();
    fs::copy_file(TUNNELRY_REAL_DNS_SCRIPT_PATH, helperPath().parent_path() / "tunnelry-dns");
    const pid_t tunnelry = startProgram();
    // The stand-in for pkexec gives the helper no rights, so the restore
    // says it has none; that it ran at all is what counts here.
    ASSERT_TRUE(pollUntil([&] { return readFile(at("program-output")).find("tunnelry-dns: ") != std::string::npos; },
                          std::chrono::seconds(60)))
        << readFile(at("program-output"));
    pollUntil([] { return false; }, std::chrono::milliseconds(500));
    const std::string output = readFile(at("program-output"));
    EXPECT_EQ(output.find("refused"), std::string::npos) << output;
    EXPECT_EQ(::kill(tunnelry, 0), 0) << output;
    ::kill(tunnelry, SIGTERM);
    EXPECT_TRUE(pollUntil([&] { return ::waitpid(tunnelry, nullptr, WNOHANG) == tunnelry; }, std::chrono::seconds(30)));
}

// --- Nothing the helper starts outlives the program ------------------------

// The session that pid belongs to.
pid_t sessionOf(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string state, parent, group, session;
    fields >> state >> parent >> group >> session;
    return static_cast<pid_t>(std::stol(session));
}

TEST_F(RootSide, ADaemonisingGrandchildIsGoneAfterTheProgramIsKilled)
{
    REQUIRE_ROOT_IN_OWN_NAMESPACE();
    // OpenVPN's own "daemon" forks, leaves the session and keeps running:
    // the command the helper started ends, its grandchild stays. (The
    // configuration may not name a pid file: root would write it anywhere.)
    writeFile(config(), readFile(config()) + "daemon\n");
    Vector command{client().string(), elevation().string(), helperPath().string()};
    for (const std::string& file : files())
        command.push_back(file);
    const Vector run = openvpnRun();
    command.insert(command.end(), run.begin(), run.end());
    const pid_t program = track(start(command, {"PATH=/usr/bin:/bin"}, at("program-output"), true));

    // The namespace's only OpenVPN outside the program's session.
    const auto daemonised = [&]() -> pid_t {
        for (const auto& entry : fs::directory_iterator("/proc"))
            if (readFile(entry.path() / "comm") == "openvpn\n") {
                const auto pid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
                if (!gone(pid) && sessionOf(pid) != sessionOf(program))
                    return pid;
            }
        return -1;
    };
    ASSERT_TRUE(pollUntil([&] { return daemonised() > 0; }, std::chrono::seconds(30)))
        << readFile(at("program-output"));
    const pid_t daemon = daemonised();
    ASSERT_FALSE(gone(daemon));

    ::kill(program, SIGKILL);
    EXPECT_TRUE(pollUntil([&] { return gone(daemon); }, std::chrono::seconds(10)))
        << "the daemonised OpenVPN outlived the program";
}

// The processes of the namespace whose command line names marker.
std::vector<pid_t> processesNaming(const std::string& marker)
{
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (readProcFile(entry.path() / "cmdline").find(marker) != std::string::npos && !gone(pid))
            found.push_back(pid);
    }
    return found;
}

// Ends whatever is left of a chain in the test's own namespace: stopped
// first, so that it cannot go on forking, then killed, until none is seen.
void endChain(const std::string& marker)
{
    for (int quiet = 0; quiet < 20;) {
        const std::vector<pid_t> left = processesNaming(marker);
        quiet = left.empty() ? quiet + 1 : 0;
        for (int signal : {SIGSTOP, SIGKILL})
            for (pid_t pid : left)
                ::kill(pid, signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST_F(RootSide, AChainThatForksLeavesItsSessionAndIgnoresSigtermEndsWithTheKilledProgram)
{
    REQUIRE_ROOT_IN_OWN_NAMESPACE();
    // Each link ignores SIGTERM, starts the next in a session of its own and
    // exits at once, so that at any moment the chain may be a child being
    // forked by a parent that is going. The real helper runs no program of
    // the user's; the service that ends what it started is the same, so the
    // chain runs through the helper's service with a check that lets any
    // command through.
    const fs::path chain = at("home/forking-chain");
    writeFile(chain, "#!/bin/sh\ntrap '' TERM\nexec setsid -f \"$0\"\n", 0755);
    giveTo(chain, kUser);
    const fs::path anyCommandHelper = helperPath().parent_path() / "tunnelry-helper-any-command";
    fs::copy_file(TUNNELRY_ANY_COMMAND_HELPER_PATH, anyCommandHelper);
    Vector command{client().string(), elevation().string(), anyCommandHelper.string()};
    for (const std::string& file : files())
        command.push_back(file);
    command.push_back(chain.string());

    constexpr int kTries = 20;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        SCOPED_TRACE("try " + std::to_string(attempt));
        const pid_t program = start(command, {"PATH=/usr/bin:/bin"}, at("program-output"), true);
        ASSERT_TRUE(pollUntil([&] { return !processesNaming(chain.string()).empty(); }, std::chrono::seconds(30)))
            << readFile(at("program-output"));
        ASSERT_TRUE(pollUntil([&] { return !processesNaming(anyCommandHelper.string()).empty(); },
                              std::chrono::seconds(30)));
        ::kill(program, SIGKILL);
        ::waitpid(program, nullptr, 0);
        // The helper outlasts its descendants, so once it is gone none is left.
        const bool helperGone =
            pollUntil([&] { return processesNaming(anyCommandHelper.string()).empty(); }, std::chrono::seconds(60));
        const std::size_t left = processesNaming(chain.string()).size();
        endChain(chain.string());
        ASSERT_TRUE(helperGone) << "the helper never ended";
        ASSERT_EQ(left, 0u) << "the chain outlived the program and its helper";
    }
}

// --- The configuration that the user edits gives no root rights ----------

TEST_F(RootSide, AConfigurationThatWouldWriteFilesOrRunProgramsAsRootIsNotRun)
{
    REQUIRE_ROOT_IN_OWN_NAMESPACE();
    // A folder that only root may write, and the user's own configuration
    // text asking OpenVPN to write there and to run a program of the user's.
    const fs::path rootsOwn = at("roots-own");
    fs::create_directories(rootsOwn);
    ::chmod(rootsOwn.c_str(), 0755);
    const fs::path script = at("home/up.sh");
    writeFile(script, "#!/bin/sh\ntouch " + (rootsOwn / "ran").string() + "\n", 0755);
    giveTo(script, kUser);
    const std::string shipped = readFile(config());
    for (const std::string& added :
         {"writepid " + (rootsOwn / "planted").string() + "\n",
          "log " + (rootsOwn / "planted").string() + "\necho written by the user\n",
          "script-security 2\nup " + script.string() + "\n",
          "setenv opt status " + (rootsOwn / "planted").string() + "\n"}) {
        SCOPED_TRACE(added);
        fs::remove(rootsOwn / "planted");
        writeFile(config(), shipped + added);
        giveTo(config(), kUser);
        HelperOnSocket helper(helperPath(), files(), at("helper-errors"));
        ASSERT_TRUE(helper.ready()) << readFile(at("helper-errors"));
        UniqueFd output;
        ASSERT_EQ(helper.run(openvpnRun(), &output), RunStatus::Started);
        // What the run says until its output ends, or for a few seconds of
        // an OpenVPN that runs (and would have done what it was told).
        std::string said;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        ::fcntl(output.get(), F_SETFL, O_NONBLOCK);
        for (char buffer[512]; std::chrono::steady_clock::now() < end;) {
            const ssize_t n = ::read(output.get(), buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n > 0)
                said.append(buffer, static_cast<std::size_t>(n));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_NE(said.find("not running OpenVPN: its configuration holds"), std::string::npos) << said;
        helper.close();
        EXPECT_EQ(helper.waitForExit(std::chrono::seconds(10)), 0);
        EXPECT_FALSE(fs::exists(rootsOwn / "planted")) << "root wrote a file that the configuration named";
        EXPECT_FALSE(fs::exists(rootsOwn / "ran")) << "root ran the user's program";
    }

    // The shipped kind of configuration still runs.
    writeFile(config(), shipped);
    HelperOnSocket helper(helperPath(), files(), at("helper-errors"));
    ASSERT_TRUE(helper.ready());
    UniqueFd output;
    ASSERT_EQ(helper.run(openvpnRun(), &output), RunStatus::Started);
    char first[64];
    const ssize_t n = ::read(output.get(), first, sizeof first);
    EXPECT_GT(n, 0);
    EXPECT_EQ(std::string(first, n > 0 ? static_cast<std::size_t>(n) : 0).find("not running OpenVPN"),
              std::string::npos);
}

TEST_F(RootSide, AReplySocketThatNobodyReadsDoesNotStopTheHelperEndingItsCommands)
{
    REQUIRE_ROOT_IN_OWN_NAMESPACE();
    HelperOnSocket helper(helperPath(), files(), at("helper-errors"));
    ASSERT_TRUE(helper.ready()) << readFile(at("helper-errors"));
    UniqueFd output;
    ASSERT_EQ(helper.run(openvpnRun(), &output), RunStatus::Started);
    const auto openvpnPids = [] {
        std::vector<pid_t> pids;
        for (const auto& entry : fs::directory_iterator("/proc"))
            if (readFile(entry.path() / "comm") == "openvpn\n")
                pids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
        return pids;
    };
    ASSERT_TRUE(pollUntil([&] { return !openvpnPids().empty(); }, std::chrono::seconds(10)));

    // Requests whose answers go to one socket that is never read, until the
    // program's socket itself takes no more.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd unread(pair[0]);
    UniqueFd theirs(pair[1]);
    const char* const arguments[] = {"-c", "id", nullptr};
    const std::string request = helper::encodeRunRequest("/bin/sh", arguments);
    std::atomic<int> sent = 0;
    std::thread sender([&] {
        while (sent < 5000 && helper::sendMessage(helper.socket(), request, theirs.get()))
            ++sent;
    });
    const bool allSent = pollUntil([&] { return sent == 5000; }, std::chrono::seconds(60));
    if (!allSent)
        ::shutdown(helper.socket(), SHUT_RDWR);  // frees the sender
    sender.join();
    ASSERT_TRUE(allSent) << "the helper stopped reading its socket after " << sent << " requests";

    // It still answers, and still ends its commands when the program goes.
    EXPECT_EQ(helper.run({"/bin/true"}), RunStatus::Refused);
    helper.close();
    EXPECT_EQ(helper.waitForExit(std::chrono::seconds(10)), 0);
    EXPECT_TRUE(openvpnPids().empty()) << "OpenVPN outlived the program";
}

// --- The driver bundle cannot be swapped under root ------------------------

enum class Mode { Helper, Direct };

class BundleSwap : public RootSide, public testing::WithParamInterface<Mode> {};

// Swaps the bundle for a link to victim, and its folder for a link to a
// folder holding a link named like the bundle, as fast as it can, until
// stop is set.
pid_t startSwapLoop(const fs::path& bundle, const fs::path& victim)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        becomeTheUser();
        const fs::path folder = bundle.parent_path();
        const fs::path decoy = folder.parent_path() / "decoy";
        fs::create_directories(decoy);
        fs::create_symlink(victim, decoy / bundle.filename());
        fs::create_symlink(victim, folder / "swap");
        fs::create_symlink(decoy, folder.parent_path() / "folder-swap");
        for (unsigned long i = 0;; ++i) {
            ::syscall(SYS_renameat2, AT_FDCWD, bundle.c_str(), AT_FDCWD, (folder / "swap").c_str(), RENAME_EXCHANGE);
            if (i % 2 == 0)
                ::syscall(SYS_renameat2, AT_FDCWD, folder.c_str(), AT_FDCWD,
                          (folder.parent_path() / "folder-swap").c_str(), RENAME_EXCHANGE);
        }
    }
    return pid;
}

struct Victim {
    mode_t folderMode;
    mode_t fileMode;
    uid_t fileOwner;
    bool operator==(const Victim&) const = default;
};

void PrintTo(const Victim& v, std::ostream* out)
{
    *out << std::oct << "folder 0" << v.folderMode << ", file 0" << v.fileMode << std::dec << " of " << v.fileOwner;
}

Victim victimState(const fs::path& victim)
{
    struct stat folder {}, file {};
    ::lstat(victim.c_str(), &folder);
    ::lstat((victim / "secret").c_str(), &file);
    return {folder.st_mode & 07777, file.st_mode & 07777, file.st_uid};
}

TEST_P(BundleSwap, ASwapLoopOverManyLaunchesNeverChangesAFileOutsideTheBundle)
{
    REQUIRE_ROOT_IN_OWN_NAMESPACE();
    // Root's own file, outside the bundle, that the user would like opened up.
    const fs::path victim = at("victim");
    writeFile(victim / "secret", "root's own\n", 0600);
    ::chmod(victim.c_str(), 0700);
    const Victim before = victimState(victim);
    // The bundle in a folder of the user's, as the support folder is.
    const fs::path bundle = at("bundle/Tunnelry/tun.kext");
    fs::create_directories(bundle.parent_path());
    fs::rename(kext(), bundle);
    giveTo(at("bundle"), kUser);
    const Vector names{bundle.string(), config().string(), credentials().string()};

    constexpr int kLaunches = 40;
    const Vector modes{found("chmod"), "-R", "755", bundle.string()};
    const Vector owner{found("chown"), "-R", "root:root", bundle.string()};
    pid_t swapper = -1;
    // The loop holds a copy of the program's end of the helper's socket, so
    // it ends before the program's end closes.
    const auto stopSwapper = [&swapper] {
        ::kill(swapper, SIGKILL);
        ::waitpid(swapper, nullptr, 0);
    };
    if (GetParam() == Mode::Helper) {
        // The loop begins once the helper has taken the paths, which it
        // takes only while they are the user's.
        HelperOnSocket helper(helperPath(), names, at("helper-errors"));
        ASSERT_TRUE(helper.ready()) << readFile(at("helper-errors"));
        swapper = track(startSwapLoop(bundle, victim));
        for (int launch = 0; launch < kLaunches; ++launch) {
            EXPECT_EQ(helper.run(modes), RunStatus::Started);
            EXPECT_EQ(helper.run(owner), RunStatus::Started);
        }
        stopSwapper();
    } else {
        swapper = track(startSwapLoop(bundle, victim));
        // The program as root, in a process of its own, so that its wait for
        // children waits for its own only.
        const pid_t launcher = ::fork();
        if (launcher == 0) {
            // Its problems, one line each, as the helper's go to its file.
            const int errors = ::open(at("helper-errors").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(errors, STDERR_FILENO);
            platform::DirectAuthorization layer;
            layer.nameCommandFiles({.kextPath = names[0], .configPath = names[1], .credentialsPath = names[2]});
            platform::AuthorizationRef reference;
            if (layer.create(nullptr, nullptr, 0, reference) != platform::errAuthorizationSuccess)
                ::_exit(3);
            for (int launch = 0; launch < kLaunches; ++launch)
                for (const Vector* vector : {&modes, &owner}) {
                    std::vector<const char*> arguments;
                    for (std::size_t i = 1; i < vector->size(); ++i)
                        arguments.push_back((*vector)[i].c_str());
                    arguments.push_back(nullptr);
                    std::unique_ptr<platform::CommandOutput> output;
                    if (reference->executeWithPrivileges((*vector)[0].c_str(), 0, arguments.data(), output) != 0)
                        ::_exit(4);
                    char buffer[256];
                    while (output->read(buffer, sizeof buffer) > 0) {
                    }
                    layer.waitForChildren();
                }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(launcher, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        stopSwapper();
    }

    EXPECT_EQ(victimState(victim), before) << "root changed a file outside the bundle";
    // The root side did its work whenever it got hold of the real bundle:
    // unless every chown met a link or a path in the middle of a swap, the
    // bundle, wherever the loop left it, is root's.
    std::istringstream problems(readFile(at("helper-errors")));
    int refusedOwners = 0;
    for (std::string line; std::getline(problems, line);)
        refusedOwners += line.starts_with("chown: ") ? 1 : 0;
    if (refusedOwners >= kLaunches)
        return;
    struct stat status {};
    for (const fs::path& candidate : {bundle, bundle.parent_path() / "swap",
                                      bundle.parent_path().parent_path() / "folder-swap" / "tun.kext"}) {
        if (::lstat(candidate.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            EXPECT_EQ(status.st_uid, 0u) << candidate;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, BundleSwap, testing::Values(Mode::Helper, Mode::Direct),
                         [](const testing::TestParamInfo<Mode>& info) {
                             return info.param == Mode::Helper ? "ThroughTheHelper" : "AsRoot";
                         });

TEST_F(RootSide, AFileSystemMountedInTheBundleIsLeftAloneByTheHelpersChmodAndChown)
{
    REQUIRE_ROOT_IN_OWN_NAMESPACE();
    // A file system of its own inside the bundle, as a user may mount one
    // (FUSE); here the test mounts it, in its own mount namespace.
    constexpr uid_t kItsOwner = kUser + 1;
    const fs::path mounted = kext() / "Contents/mounted";
    fs::create_directories(mounted);
    giveTo(kext(), kUser);
    ASSERT_EQ(::mount("tunnelry-test", mounted.c_str(), "tmpfs", 0, "mode=0700,uid=61874,gid=61874"), 0)
        << std::strerror(errno);
    writeFile(mounted / "theirs", "another file system's\n", 0600);
    ::chown((mounted / "theirs").c_str(), kItsOwner, kItsOwner);
    {
        HelperOnSocket helper(helperPath(), files(), at("helper-errors"));
        ASSERT_TRUE(helper.ready()) << readFile(at("helper-errors"));
        EXPECT_EQ(helper.run({found("chmod"), "-R", "755", kext().string()}), RunStatus::Started);
        EXPECT_EQ(helper.run({found("chown"), "-R", "root:root", kext().string()}), RunStatus::Started);
        helper.close();
        EXPECT_EQ(helper.waitForExit(std::chrono::seconds(10)), 0);
    }
    struct stat folder {}, file {}, plist {};
    ::lstat(mounted.c_str(), &folder);
    ::lstat((mounted / "theirs").c_str(), &file);
    ::lstat((kext() / "Contents/Info.plist").c_str(), &plist);
    ::umount2(mounted.c_str(), MNT_DETACH);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(folder.st_uid, kItsOwner);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(file.st_uid, kItsOwner);
    // The rest of the bundle was done.
    EXPECT_EQ(plist.st_mode & 07777, 0755u);
    EXPECT_EQ(plist.st_uid, 0u);
    EXPECT_EQ(readFile(at("helper-errors")),
              "chmod: refusing '" + mounted.string() + "': another file system is mounted there\nchown: refusing '" +
                  mounted.string() + "': another file system is mounted there\n");
}

// --- OpenVPN reads what the helper checked, and nothing else ---------------

// What a run's output says until it ends, until enough is seen or until the
// time is up.
std::string readOutput(int fd, std::chrono::milliseconds timeout,
                       const std::function<bool(const std::string&)>& enough = {})
{
    return readUntilEnd(fd, timeout, enough);
}

std::vector<pid_t> openvpnProcesses()
{
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc"))
        if (readFile(entry.path() / "comm") == "openvpn\n" && !gone(std::stoi(entry.path().filename().string())))
            pids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    return pids;
}

// The arguments of a running process.
Vector commandLineOf(pid_t pid)
{
    const std::string text = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    Vector arguments;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\0', start);
        arguments.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return arguments;
}

// Root's own secret beside the user's files: two lines that OpenVPN would
// send as user name and password, or show in its complaint about a
// configuration line.
class OpenVpnFiles : public RootSide {
protected:
    void SetUp() override
    {
        RootSide::SetUp();
        fs::create_directories(rootsFolder());
        ::chmod(rootsFolder().c_str(), 0700);
        writeFile(victim(), kRootsSecret, 0600);
    }

    static constexpr const char* kRootsSecret = "root-of-the-machine\n$6$rootshash$NotForTheServer\n";

    fs::path rootsFolder() const { return at("roots-own"); }
    fs::path victim() const { return rootsFolder() / "shadow"; }
};

// Puts something else at path, the place of one of the user's files; as
// the user where the user can. victim: root's secret, in a folder of root's.
using Swap = std::function<void(const fs::path& path, const fs::path& victim)>;

// Runs body as the user and expects it to succeed.
void asTheUser(const std::function<bool()>& body)
{
    ASSERT_EQ(runAsUser([&] { return body() ? 0 : 1; }), 0);
}

void swapForALink(const fs::path& path, const fs::path& victim)
{
    asTheUser([&] { return ::unlink(path.c_str()) == 0 && ::symlink(victim.c_str(), path.c_str()) == 0; });
}

// Where the machine lets users link other users' files
// (fs.protected_hardlinks=0) the user makes this one; here the test does.
void swapForASecondName(const fs::path& path, const fs::path& victim)
{
    fs::remove(path);
    fs::create_hard_link(victim, path);
}

struct SwapCase {
    const char* name;
    bool credentials;  // which file is swapped: the credentials file, else the configuration
    Swap swap;
    const char* why;  // how the refusal line ends
};

void PrintTo(const SwapCase& c, std::ostream* out)
{
    *out << c.name;
}

class SwappedFile : public OpenVpnFiles, public testing::WithParamInterface<SwapCase> {};

TEST_P(SwappedFile, IsRefusedWithOneLineAndRootsFileNeverReachesOpenVpn)
{
    REQUIRE_ROOT_IN_OWN_NAMESPACE();
    const SwapCase& c = GetParam();
    const fs::path path = c.credentials ? credentials() : config();
    // Swapped once the helper has taken the paths, as the user may do at
    // any moment.
    HelperOnSocket helper(helperPath(), files(), at("helper-errors"));
    ASSERT_TRUE(helper.ready()) << readFile(at("helper-errors"));
    c.swap(path, victim());
    UniqueFd output;
    ASSERT_EQ(helper.run(openvpnRun(), &output), RunStatus::Started);
    const std::string said = readOutput(output.get(), std::chrono::seconds(10));
    EXPECT_EQ(said, std::string("not running OpenVPN: its ") + (c.credentials ? "credentials file " : "configuration ") +
                        path.string() + " " + c.why + "\n");
    EXPECT_TRUE(openvpnProcesses().empty());
    helper.close();
    EXPECT_EQ(helper.waitForExit(std::chrono::seconds(10)), 0);
    EXPECT_EQ(readFile(at("helper-errors")).find("root-of-the-machine"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, SwappedFile,
    testing::Values(
        SwapCase{"CredentialsForALinkToRootsFile", true, swapForALink, "is a link or lies behind one"},
        SwapCase{"CredentialsForASecondNameOfRootsFile", true, swapForASecondName, "belongs to another user"},
        // A file of the user's in a folder that the user cannot enter: the
        // user may not read it, and its second name must not let root do so.
        SwapCase{"CredentialsForASecondNameOfAFileOutOfTheUsersReach", true,
                 [](const fs::path& path, const fs::path& victim) {
                     const fs::path kept = victim.parent_path() / "kept";
                     writeFile(kept, "kept-user\nkept-password\n", 0600);
                     giveTo(kept, kUser);
                     swapForASecondName(path, kept);
                 },
                 "has other names"},
        SwapCase{"CredentialsFolderForALink", true,
                 [](const fs::path& path, const fs::path& victim) {
                     const fs::path folder = path.parent_path();
                     fs::copy_file(victim, victim.parent_path() / path.filename());
                     // The user's own runtime folder holds the program's
                     // folder; here the test's folder holds it, so the test
                     // makes the swap.
                     fs::rename(folder, folder.string() + "-old");
                     fs::create_directory_symlink(victim.parent_path(), folder);
                 },
                 "is a link or lies behind one"},
        SwapCase{"CredentialsForAFifo", true,
                 [](const fs::path& path, const fs::path&) {
                     asTheUser([&] { return ::unlink(path.c_str()) == 0 && ::mkfifo(path.c_str(), 0600) == 0; });
                 },
                 "is no credentials file"},
        SwapCase{"ConfigurationForALinkToRootsFile", false, swapForALink, "is a link or lies behind one"},
        // A file of root's in a folder of the user's (left there by a
        // "sudo" edit, say), moved into the configuration's place: only the
        // installation's own configuration may be root's.
        SwapCase{"ConfigurationForRootsFileMovedIntoPlace", false,
                 [](const fs::path& path, const fs::path& victim) {
                     const fs::path left = path.parent_path() / "left-by-root";
                     fs::copy_file(victim, left);
                     ::chmod(left.c_str(), 0600);
                     asTheUser([&] { return ::rename(left.c_str(), path.c_str()) == 0; });
                 },
                 "belongs to another user"},
        SwapCase{"ConfigurationOfAnotherUser", false,
                 [](const fs::path& path, const fs::path&) { ::chown(path.c_str(), kUser + 1, kUser + 1); },
                 "belongs to another user"}),
    [](const testing::TestParamInfo<SwapCase>& info) { return info.param.name; });

// The descriptor that OpenVPN was given for the argument after option, as
// root reads it through /proc.
fs::path givenDescriptor(pid_t openvpn, const std::string& option)
{
    const Vector arguments = commandLineOf(openvpn);
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == option && arguments[i + 1].starts_with("/proc/self/fd/"))
            return "/proc/" + std::to_string(openvpn) + "/fd/" + arguments[i + 1].substr(14);
    return {};
}

TEST_F(OpenVpnFiles, OpenVpnReadsSealedCopiesOfWhatWasCheckedWhateverTheUserWritesLater)
{
    REQUIRE_ROOT_IN_OWN_NAMESPACE();
    const std::string checked = readFile(config());
    HelperOnSocket helper(helperPath(), files(), at("helper-errors"));
    ASSERT_TRUE(helper.ready()) << readFile(at("helper-errors"));
    UniqueFd output;
    ASSERT_EQ(helper.run(openvpnRun(), &output), RunStatus::Started);
    ASSERT_TRUE(pollUntil([] { return !openvpnProcesses().empty(); }, std::chrono::seconds(10)));
    const pid_t openvpn = openvpnProcesses().front();
    const fs::path configuration = givenDescriptor(openvpn, "--config");
    const fs::path account = givenDescriptor(openvpn, "--auth-user-pass");
    ASSERT_FALSE(configuration.empty()) << testing::PrintToString(commandLineOf(openvpn));
    ASSERT_FALSE(account.empty()) << testing::PrintToString(commandLineOf(openvpn));

    // The user changes both files in place, and could do so at any moment.
    asTheUser([&] {
        std::ofstream(config(), std::ios::trunc) << checked << "writepid " << victim().string() << "\n";
        std::ofstream(credentials(), std::ios::trunc) << "other\nvalues\n";
        return true;
    });
    EXPECT_EQ(withoutRelayDirectives(readFile(configuration)), checked);
    EXPECT_EQ(readFile(account), "demo\nsecret\n");
    // Nobody, root included, can change the copies.
    for (const fs::path& copy : {configuration, account}) {
        const UniqueFd fd(::open(copy.c_str(), O_RDWR));
        ASSERT_TRUE(fd) << copy;
        EXPECT_EQ(::fcntl(fd.get(), F_GET_SEALS),
                  F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
        EXPECT_LT(::write(fd.get(), "x", 1), 0);
        EXPECT_NE(::ftruncate(fd.get(), 0), 0);
    }
    // OpenVPN took the copy as its configuration: it goes on to the server
    // that the window named.
    const std::string said =
        readOutput(output.get(), std::chrono::seconds(10),
                   [](const std::string& text) { return text.find("127.0.0.1:1194") != std::string::npos; });
    EXPECT_NE(said.find("127.0.0.1:1194"), std::string::npos) << said;
    EXPECT_EQ(said.find("WARNING: file"), std::string::npos) << said;
    helper.close();
    EXPECT_EQ(helper.waitForExit(std::chrono::seconds(10)), 0);
    EXPECT_EQ(readFile(victim()), kRootsSecret);
}

// Exchanges a and b as fast as the user can, until killed.
pid_t startExchangeLoop(const fs::path& a, const fs::path& b)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        becomeTheUser();
        for (;;)
            ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    }
    return pid;
}

TEST_F(OpenVpnFiles, AConfigurationSwappedRightAfterTheCheckIsNeverWhatRootsOpenVpnRuns)
{
    REQUIRE_ROOT_IN_OWN_NAMESPACE();
    // The user's configuration, and beside it one that would have root
    // write a file where the user may not, as soon as OpenVPN starts.
    const fs::path planted = rootsFolder() / "planted";
    const fs::path other = config().parent_path() / "other.conf";
    writeFile(other, readFile(config()) + "log " + planted.string() + "\n");
    giveTo(other, kUser);
    const pid_t swapper = track(startExchangeLoop(config(), other));

    HelperOnSocket helper(helperPath(), files(), at("helper-errors"));
    ASSERT_TRUE(helper.ready()) << readFile(at("helper-errors"));
    constexpr int kLaunches = 30;
    int refused = 0;
    for (int launch = 0; launch < kLaunches && !fs::exists(planted); ++launch) {
        UniqueFd output;
        ASSERT_EQ(helper.run(openvpnRun(), &output), RunStatus::Started);
        // Up to the connection attempt, which comes after the log file is
        // opened (and is not seen here when it was).
        const std::string said = readOutput(output.get(), std::chrono::seconds(15), [](const std::string& text) {
            return text.find("127.0.0.1:1194") != std::string::npos;
        });
        if (said.starts_with("not running OpenVPN: its configuration holds \"log\"")) {
            ++refused;
            continue;
        }
        EXPECT_NE(said.find("127.0.0.1:1194"), std::string::npos) << said;
        EXPECT_EQ(helper.run({found("killall"), "openvpn"}), RunStatus::Started);
        readOutput(output.get(), std::chrono::seconds(10));
    }
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    EXPECT_FALSE(fs::exists(planted)) << "root's OpenVPN ran a configuration that was not checked";
    EXPECT_LT(refused, kLaunches) << "no launch ran OpenVPN at all";
    helper.close();
    EXPECT_EQ(helper.waitForExit(std::chrono::seconds(10)), 0);
}

// A real server in the test's namespace, which keeps every account that
// reaches it; the client's configuration asks OpenVPN to read the
// credentials file again at every reconnect, as the shipped one does.
class OpenVpnAccount : public OpenVpnFiles {
protected:
    void SetUp() override
    {
        REQUIRE_ROOT_IN_OWN_NAMESPACE();
        OpenVpnFiles::SetUp();
        server_ = std::make_unique<OpenVpnTestServer>(serverFolder_.path().string(), "demo", "secret");
        server_->recordAccounts();
        ASSERT_TRUE(server_->start(1194, 8)) << server_->logText(1194);
        writeFile(config(), "client\ndev tun\nnobind\nconnect-retry 1\nauth-retry none\nauth-nocache\nverb 3\n" +
                                server_->inlineCaBlock() + "verify-x509-name " + OpenVpnTestServer::kServerName +
                                " name\n");
    }

    TempFolder serverFolder_;
    std::unique_ptr<OpenVpnTestServer> server_;
};

// The times that OpenVPN's output says it has come up.
std::size_t timesUp(const std::string& said)
{
    std::size_t count = 0;
    for (std::size_t at = said.find("Initialization Sequence Completed"); at != std::string::npos;
         at = said.find("Initialization Sequence Completed", at + 1))
        ++count;
    return count;
}

struct ReconnectCase {
    const char* name;
    Swap swap;  // of the credentials file, while OpenVPN runs
};

void PrintTo(const ReconnectCase& c, std::ostream* out)
{
    *out << c.name;
}

class CredentialsSwappedWhileConnected : public OpenVpnAccount, public testing::WithParamInterface<ReconnectCase> {};

TEST_P(CredentialsSwappedWhileConnected, TheReconnectSendsTheAccountThatWasWrittenAndNothingOfRoots)
{
    HelperOnSocket helper(helperPath(), files(), at("helper-errors"));
    ASSERT_TRUE(helper.ready()) << readFile(at("helper-errors"));
    UniqueFd output;
    ASSERT_EQ(helper.run(openvpnRun(), &output), RunStatus::Started);
    std::string said = readOutput(output.get(), std::chrono::seconds(30),
                                  [](const std::string& text) { return timesUp(text) == 1; });
    ASSERT_EQ(timesUp(said), 1u) << said << server_->logText(1194);
    EXPECT_EQ(said.find("WARNING: file"), std::string::npos) << said;

    // The file now names root's secret, and OpenVPN is told to reconnect,
    // which reads the credentials again.
    GetParam().swap(credentials(), victim());
    const std::vector<pid_t> openvpn = openvpnProcesses();
    ASSERT_EQ(openvpn.size(), 1u);
    ::kill(openvpn.front(), SIGUSR1);
    said += readOutput(output.get(), std::chrono::seconds(30),
                       [&](const std::string& text) { return timesUp(said + text) == 2; });
    EXPECT_EQ(timesUp(said), 2u) << said << server_->logText(1194);
    EXPECT_EQ(server_->receivedAccounts(), "demo\nsecret\ndemo\nsecret\n");
    EXPECT_EQ(said.find("root-of-the-machine"), std::string::npos) << said;
    helper.close();
    EXPECT_EQ(helper.waitForExit(std::chrono::seconds(10)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, CredentialsSwappedWhileConnected,
    testing::Values(ReconnectCase{"ForALinkToRootsFile", swapForALink},
                    ReconnectCase{"ForASecondNameOfRootsFile", swapForASecondName},
                    ReconnectCase{"ForOtherContent",
                                  [](const fs::path& path, const fs::path&) {
                                      asTheUser([&] {
                                          std::ofstream(path, std::ios::trunc) << "root-of-the-machine\nx\n";
                                          return true;
                                      });
                                  }}),
    [](const testing::TestParamInfo<ReconnectCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tunnelry::test
