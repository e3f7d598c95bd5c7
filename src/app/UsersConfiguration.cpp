// Where the window's configuration text is kept: the user's own file, or the installation's.
#include "app/UsersConfiguration.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "app/AtomicFile.h"

namespace tunnelry {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> wholeText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return file.bad() ? std::nullopt : std::optional(text.str());
}

}  // namespace

std::string configurationToShow(const std::string& configPath, const std::string& installedPath)
{
    std::error_code error;
    if (configPath != installedPath && !fs::exists(fs::symlink_status(configPath, error)))
        return installedPath;
    return configPath;
}

std::optional<std::string> keepConfiguration(const std::string& configPath, const std::string& installedPath,
                                             const std::string& text, mode_t mode)
{
    if (configPath == installedPath)
        return writeFileAtomically(configPath, text, mode);
    if (wholeText(installedPath) == text) {
        // The root helper reads the installation's text where the user keeps none.
        if (::unlink(configPath.c_str()) != 0 && errno != ENOENT)
            return configPath + ": " + std::strerror(errno);
        return std::nullopt;
    }
    const fs::path folder = fs::path(configPath).parent_path();
    std::error_code error;
    fs::create_directories(folder.parent_path(), error);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return folder.string() + ": " + std::strerror(errno);
    return writeFileAtomically(configPath, text, mode);
}

}  // namespace tunnelry
