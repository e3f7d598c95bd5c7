// The driver tools' logic. They run as root on a bundle that an unprivileged
// download produced, so the bundle is trusted only after a check made through
// descriptors that never follow a link, and the module name it gives is held
// to modprobe's name syntax before anything is run.
#include "driver/tools/KextTool.h"
#include "platform/posix/Spawn.h"
#include "platform/posix/UniqueFd.h"
#include "platform/posix/WholeIo.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tunnelry::kext {
namespace {

// The built-in list of driver modules: names separated by ",".
std::vector<std::string_view> splitModules(std::string_view list)
{
    std::vector<std::string_view> names;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (comma != 0)
            names.push_back(list.substr(0, comma));
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return names;
}


// No real property list comes near this; a larger one is refused unread.
constexpr off_t kMaxPlistBytes = 1 << 20;
// Bundles are a few levels deep; this bounds the descriptors held open.
constexpr int kMaxBundleDepth = 32;

struct DirCloser {
    void operator()(DIR* folder) const { ::closedir(folder); }
};

std::string errnoText()
{
    return std::strerror(errno);
}

// --- The property list -----------------------------------------------------

// A scanner over the few XML forms a property list uses: declarations,
// comments, a DOCTYPE without internal subset, elements and plain text.
class PlistScanner {
public:
    enum class Kind { Open, SelfClosing, Close, End, Bad };
    struct Tag {
        Kind kind;
        std::string_view name;
    };

    explicit PlistScanner(std::string_view xml) : xml_(xml) {}

    // The next tag; text between tags is passed over.
    Tag next()
    {
        for (;;) {
            const std::size_t open = xml_.find('<', position_);
            if (open == std::string_view::npos)
                return {Kind::End, {}};
            position_ = open;
            const std::string_view rest = xml_.substr(open);
            if (rest.starts_with("<?")) {
                if (!skipPast("?>"))
                    return {Kind::Bad, {}};
            } else if (rest.starts_with("<!--")) {
                if (!skipPast("-->"))
                    return {Kind::Bad, {}};
            } else if (rest.starts_with("<!")) {
                // A DOCTYPE with an internal subset could declare entities;
                // no property list needs one.
                const std::size_t close = rest.find('>');
                if (close == std::string_view::npos || rest.substr(0, close).find('[') != std::string_view::npos)
                    return {Kind::Bad, {}};
                position_ += close + 1;
            } else {
                return element(rest);
            }
        }
    }

    // The text up to the closing tag of name, which is consumed with it; none
    // when the text holds markup (a CDATA section, an element).
    std::optional<std::string_view> textUntilClose(std::string_view name)
    {
        const std::string closing = "</" + std::string(name) + ">";
        const std::size_t end = xml_.find(closing, position_);
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view text = xml_.substr(position_, end - position_);
        if (text.find('<') != std::string_view::npos)
            return std::nullopt;
        position_ = end + closing.size();
        return text;
    }

private:
    bool skipPast(std::string_view terminator)
    {
        const std::size_t end = xml_.find(terminator, position_ + 2);
        if (end == std::string_view::npos)
            return false;
        position_ = end + terminator.size();
        return true;
    }

    Tag element(std::string_view rest)
    {
        const bool closing = rest.starts_with("</");
        std::size_t i = closing ? 2 : 1;
        const std::size_t nameStart = i;
        while (i < rest.size() && rest[i] != '>' && rest[i] != '/' && rest[i] != ' ' && rest[i] != '\t' &&
               rest[i] != '\n' && rest[i] != '\r')
            ++i;
        const std::string_view name = rest.substr(nameStart, i - nameStart);
        // Attributes (the plist version) are passed over, quotes respected.
        char quote = 0;
        for (; i < rest.size(); ++i) {
            if (quote) {
                if (rest[i] == quote)
                    quote = 0;
            } else if (rest[i] == '"' || rest[i] == '\'') {
                quote = rest[i];
            } else if (rest[i] == '>' || rest[i] == '<') {
                break;
            }
        }
        if (name.empty() || i >= rest.size() || rest[i] != '>')
            return {Kind::Bad, {}};
        position_ += i + 1;
        if (closing)
            return {Kind::Close, name};
        return {rest[i - 1] == '/' ? Kind::SelfClosing : Kind::Open, name};
    }

    std::string_view xml_;
    std::size_t position_ = 0;
};

// --- The bundle ------------------------------------------------------------

std::string ownershipProblem(const struct stat& status, const std::string& where)
{
    if (status.st_uid != 0)
        return where + " is not owned by root";
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        return where + " is writable by group or others";
    return {};
}

// Checks every entry of the folder (itself already checked) and below it.
// Each folder is checked before it is listed, so once a folder has passed no
// one but root can change what it holds while the walk goes on.
std::string checkFolderContents(int folder, const std::string& where, int depth)
{
    const std::string named = where.empty() ? "the bundle" : where;
    if (depth > kMaxBundleDepth)
        return named + " is nested too deep";
    UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing)
        return named + ": " + errnoText();
    const std::unique_ptr<DIR, DirCloser> entries(::fdopendir(listing.get()));
    if (!entries)
        return named + ": " + errnoText();
    listing.release();
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(entries.get());
        if (!entry)
            return errno ? named + ": " + errnoText() : std::string();
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = where.empty() ? name : where + "/" + name;
        struct stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return path + ": " + errnoText();
        if (S_ISLNK(status.st_mode))
            return path + " is a link";
        if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode))
            return path + " is neither a file nor a folder";
        if (std::string problem = ownershipProblem(status, path); !problem.empty())
            return problem;
        if (S_ISDIR(status.st_mode)) {
            const UniqueFd child(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child)
                return path + ": " + errnoText();
            if (std::string problem = checkFolderContents(child.get(), path, depth + 1); !problem.empty())
                return problem;
        }
    }
}

std::optional<std::string> readInfoPlist(int bundle, std::string& problem)
{
    const UniqueFd contents(::openat(bundle, "Contents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const UniqueFd plist(contents ? ::openat(contents.get(), "Info.plist", O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
    struct stat status {};
    if (!plist || ::fstat(plist.get(), &status) != 0) {
        problem = "Contents/Info.plist: " + errnoText();
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode) || status.st_size > kMaxPlistBytes) {
        problem = "Contents/Info.plist is no property list";
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    if (posix::readAll(plist.get(), text.data(), text.size()) != text.size()) {
        problem = "Contents/Info.plist: " + (errno != 0 ? errnoText() : std::string("short read"));
        return std::nullopt;
    }
    return text;
}

// --- The kernel ------------------------------------------------------------

// sysfs and modules.builtin spell module names with "_" where modprobe
// also takes "-".
std::string kernelSpelling(std::string name)
{
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name;
}

bool exists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

bool isInModulesBuiltin(const KernelPaths& kernel, const std::string& module)
{
    std::ifstream list(kernel.modulesFolder + "/modules.builtin");
    for (std::string line; std::getline(list, line);) {
        std::string base = line.substr(line.rfind('/') + 1);
        if (base.ends_with(".ko"))
            base.resize(base.size() - 3);
        if (kernelSpelling(base) == module)
            return true;
    }
    return false;
}

bool isBuiltIn(const KernelPaths& kernel, const std::string& module)
{
    // A loadable module has an initstate in sysfs; a built-in one that shows
    // up there (for its parameters) has none.
    if (exists(kernel.sysModuleFolder + "/" + module))
        return true;
    if (isInModulesBuiltin(kernel, module))
        return true;
    // Without a folder of loadable modules nothing can be loaded, so a tun
    // device the kernel offers comes from the kernel itself.
    return module == "tun" && !exists(kernel.modulesFolder) && exists(kernel.tunDevice);
}

// Runs modprobe with the arguments and waits for it. Its own messages go to
// the tool's standard output and error as they are.
std::string runModprobe(const KernelPaths& kernel, const std::vector<std::string>& arguments, std::ostream& out)
{
    std::vector<const char*> argv{"modprobe"};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    // modprobe reads options from MODPROBE_OPTIONS; running as root, it gets
    // the clean environment rather than whatever its caller had.
    out.flush();
    const posix::SpawnResult started = posix::spawn(kernel.modprobe.c_str(), argv.data());
    if (started.pid < 0)
        return "cannot run " + kernel.modprobe + ": " + std::strerror(started.error);
    const int status = posix::waitForExit(started.pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    if (WIFSIGNALED(status))
        return kernel.modprobe + " ended by signal " + std::to_string(WTERMSIG(status));
    return kernel.modprobe + " failed with exit status " + std::to_string(WEXITSTATUS(status));
}

// The module named by the bundle in argv[1], or the exit status of a failure.
std::optional<std::string> moduleOfBundle(const char* tool, int argc, const char* const* argv, std::ostream& err)
{
    if (argc != 2) {
        err << "usage: " << tool << " bundle.kext\n";
        return std::nullopt;
    }
    const BundleCheck check = checkBundle(argv[1]);
    if (!check.problem.empty()) {
        err << tool << ": refusing " << argv[1] << ": " << check.problem << "\n";
        return std::nullopt;
    }
    return check.moduleName;
}

}  // namespace

KernelPaths KernelPaths::system()
{
    struct utsname name {};
    ::uname(&name);
    return KernelPaths{
        .sysModuleFolder = "/sys/module",
        .tunDevice = "/dev/net/tun",
        .modulesFolder = std::string("/lib/modules/") + name.release,
        .modprobe = "/sbin/modprobe",
    };
}

std::optional<std::string> bundleExecutableFromPlist(std::string_view xml)
{
    PlistScanner scanner(xml);
    std::vector<std::string_view> open;
    std::optional<std::string> executable;
    for (;;) {
        const PlistScanner::Tag tag = scanner.next();
        if (tag.kind == PlistScanner::Kind::Bad)
            return std::nullopt;
        if (tag.kind == PlistScanner::Kind::End)
            return open.empty() ? executable : std::nullopt;
        const bool inTopDictionary = open.size() == 2 && open[0] == "plist" && open[1] == "dict";
        if (tag.kind == PlistScanner::Kind::Open && inTopDictionary && tag.name == "key") {
            const std::optional<std::string_view> key = scanner.textUntilClose("key");
            if (!key)
                return std::nullopt;
            if (*key != "CFBundleExecutable")
                continue;
            if (executable)
                return std::nullopt;  // named twice: which one a loader takes is anyone's guess
            const PlistScanner::Tag value = scanner.next();
            if (value.name != "string")
                return std::nullopt;
            if (value.kind == PlistScanner::Kind::SelfClosing) {
                executable = std::string();
            } else if (value.kind == PlistScanner::Kind::Open) {
                const std::optional<std::string_view> text = scanner.textUntilClose("string");
                if (!text)
                    return std::nullopt;
                executable = std::string(*text);
            } else {
                return std::nullopt;
            }
        } else if (tag.kind == PlistScanner::Kind::Open) {
            open.push_back(tag.name);
        } else if (tag.kind == PlistScanner::Kind::Close) {
            if (open.empty() || open.back() != tag.name)
                return std::nullopt;
            open.pop_back();
        }
    }
}

bool isModuleName(std::string_view name)
{
    if (name.empty() || name.size() > 55)
        return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

bool isDriverModule(std::string_view name)
{
    for (std::string_view allowed : splitModules(TUNNELRY_DRIVER_MODULES))
        if (allowed == name)
            return true;
    return false;
}

BundleCheck checkBundle(const std::string& bundlePath)
{
    const UniqueFd bundle(::open(bundlePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!bundle) {
        const bool link = errno == ELOOP;
        return {{}, link ? "the bundle is a link" : "not a bundle folder: " + errnoText()};
    }
    struct stat status {};
    if (::fstat(bundle.get(), &status) != 0)
        return {{}, errnoText()};
    if (std::string problem = ownershipProblem(status, "the bundle"); !problem.empty())
        return {{}, problem};
    if (std::string problem = checkFolderContents(bundle.get(), "", 0); !problem.empty())
        return {{}, problem};

    std::string problem;
    const std::optional<std::string> plist = readInfoPlist(bundle.get(), problem);
    if (!plist)
        return {{}, problem};
    const std::optional<std::string> executable = bundleExecutableFromPlist(*plist);
    if (!executable)
        return {{}, "Contents/Info.plist names no CFBundleExecutable"};
    if (!isModuleName(*executable))
        return {{}, "CFBundleExecutable is no kernel module name"};
    // The bundle lies in the user's folder before it is made root's, so its
    // module name is the user's to choose: only this program's own drivers
    // are ever loaded or unloaded.
    if (!isDriverModule(*executable))
        return {{}, "kernel module " + *executable + " is not one of Tunnelry's drivers"};
    return {*executable, {}};
}

int runKextload(int argc, const char* const* argv, const KernelPaths& kernel, std::ostream& out, std::ostream& err)
{
    const std::optional<std::string> module = moduleOfBundle("kextload", argc, argv, err);
    if (!module)
        return 1;
    const std::string sysName = kernelSpelling(*module);
    if (exists(kernel.sysModuleFolder + "/" + sysName) || (sysName == "tun" && exists(kernel.tunDevice))) {
        out << "kextload: kernel module " << *module << " is already loaded\n";
        return 0;
    }
    if (std::string problem = runModprobe(kernel, {"--", *module}, out); !problem.empty()) {
        err << "kextload: cannot load kernel module " << *module << ": " << problem << "\n";
        return 1;
    }
    out << "kextload: loaded kernel module " << *module << "\n";
    return 0;
}

int runKextunload(int argc, const char* const* argv, const KernelPaths& kernel, std::ostream& out,
                  std::ostream& err)
{
    const std::optional<std::string> module = moduleOfBundle("kextunload", argc, argv, err);
    if (!module)
        return 1;
    const std::string sysName = kernelSpelling(*module);
    if (exists(kernel.sysModuleFolder + "/" + sysName + "/initstate")) {
        if (std::string problem = runModprobe(kernel, {"-r", "--", *module}, out); !problem.empty()) {
            err << "kextunload: cannot unload kernel module " << *module << ": " << problem << "\n";
            return 1;
        }
        out << "kextunload: unloaded kernel module " << *module << "\n";
        return 0;
    }
    if (isBuiltIn(kernel, sysName)) {
        err << "kextunload: kernel module " << *module << " is built into the kernel and cannot be unloaded\n";
        return 1;
    }
    out << "kextunload: kernel module " << *module << " is not loaded; nothing to unload\n";
    return 0;
}

}  // namespace tunnelry::kext
