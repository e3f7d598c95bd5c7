// What kextload and kextunload do, as a library: the bundle check a kernel
// loader makes, the module name from the bundle's Info.plist, and loading or
// unloading that module. The kernel's side (sysfs, the tun device, modprobe)
// is reached through KernelPaths, so that tests can stand in for it.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tunnelry::kext {

struct KernelPaths {
    std::string sysModuleFolder;  // one folder per module the kernel has
    std::string tunDevice;        // present when the kernel can make tun devices
    std::string modulesFolder;    // this kernel's loadable modules, with modules.builtin
    std::string modprobe;         // the kernel's module loader

    // The running kernel's own paths.
    static KernelPaths system();
};

// The CFBundleExecutable string of the property list's top-level dictionary;
// none when the text is not a plain XML property list, names it twice or
// gives it no string.
std::optional<std::string> bundleExecutableFromPlist(std::string_view xml);

// A kernel module name as modprobe takes it: [A-Za-z0-9_-]+, at most 55 bytes.
bool isModuleName(std::string_view name);

// One of the kernel modules that this build's driver bundle may name
// (TUNNELRY_DRIVER_MODULES, "tun" by default).
bool isDriverModule(std::string_view name);

struct BundleCheck {
    std::string moduleName;  // set when the bundle passed
    std::string problem;     // set when it was refused
};

// Accepts the bundle only when it is a real folder (no link) owned by root
// in which every folder and file is owned by root, is writable by its owner
// alone, and is a plain folder or file; then reads the module's name from
// Contents/Info.plist. Nothing in the bundle is followed through a link.
BundleCheck checkBundle(const std::string& bundlePath);

// The two tools' mains: argv[1] is the bundle. Messages for the user go to
// out, failures to err; the result is the exit status.
int runKextload(int argc, const char* const* argv, const KernelPaths& kernel, std::ostream& out, std::ostream& err);
int runKextunload(int argc, const char* const* argv, const KernelPaths& kernel, std::ostream& out,
                  std::ostream& err);

}  // namespace tunnelry::kext
