// The harness as an ordinary user: as root the program would hold the rights
// already, so a test that needs the elevation program runs it as nobody,
// from a copy of itself (and of the helper beside it) that nobody may read.
#pragma once

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "TestSupport.h"

namespace tunnelry::test {

inline constexpr uid_t kNobody = 65534;

// The command that starts the harness as nobody when the test runs as root,
// else the harness itself. The copies go under root; the folders named in
// reachable are opened to nobody, and home is made nobody's.
inline std::vector<std::string> harnessCommand(const fs::path& root, const fs::path& home,
                                               const std::vector<fs::path>& reachable)
{
    if (::geteuid() != 0)
        return {harnessPath().string()};
    const fs::perms open = fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read;
    const fs::path program = root / "bin" / "tunnelry-under-test";
    fs::create_directories(program.parent_path());
    fs::copy_file(harnessPath(), program);
    // The helper lies beside the program, as it does in the build tree.
    const fs::path helper = root / "libexec" / "tunnelry" / "tunnelry-helper";
    fs::create_directories(helper.parent_path());
    fs::copy_file(harnessPath().parent_path().parent_path() / "libexec" / "tunnelry" / "tunnelry-helper", helper);
    for (const fs::path& folder : {helper.parent_path().parent_path(), helper.parent_path(), root, root / "bin"})
        fs::permissions(folder, open);
    for (const fs::path& folder : reachable)
        fs::permissions(folder, open);
    fs::permissions(helper, open);
    fs::permissions(program, open);
    for (const auto& entry : fs::recursive_directory_iterator(home))
        ::chown(entry.path().c_str(), kNobody, kNobody);
    ::chown(home.c_str(), kNobody, kNobody);
    return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", program.string()};
}

}  // namespace tunnelry::test
