// Shell commands and mounts of a root test's own.
#include "ShellCommands.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

namespace tunnelry::test {

void run(const std::string& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

bool succeeds(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

std::string output(const std::string& command)
{
    std::unique_ptr<FILE, decltype(&::pclose)> pipe(::popen(command.c_str(), "r"), &::pclose);
    std::string text;
    char chunk[256];
    while (pipe && std::fgets(chunk, sizeof chunk, pipe.get()))
        text += chunk;
    return text;
}

void bindMount(const std::filesystem::path& file, const std::filesystem::path& over)
{
    run("mount --bind '" + file.string() + "' '" + over.string() + "'");
}

void mountTmpfs(const std::string& name, const std::filesystem::path& folder)
{
    run("mount -t tmpfs " + name + " '" + folder.string() + "'");
}

}  // namespace tunnelry::test
