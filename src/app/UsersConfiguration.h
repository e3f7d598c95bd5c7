// The OpenVPN configuration that an installed program keeps as the user's.
// Installed, the shipped client.conf lies in the installation's resources,
// which are root's: the user's edits in the window are kept in a file of the
// user's instead (<config>/<support folder>/client.conf), and only while they
// differ from the shipped text, so that the configuration of a newer package
// reaches every user who never changed it. In the build tree the resources
// are the user's, and the configuration is the one file there, as ever.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

namespace tunnelry {

// The file whose text the window shows at launch: the user's own when there
// is one, else the installation's.
std::string configurationToShow(const std::string& configPath, const std::string& installedPath);

// Puts text where OpenVPN's run reads it: at configPath, which is the
// installation's own file in the build tree. For an installed program, the
// user's file is written (its folder made with mode 0700 when missing), or
// removed when text is the installation's. None on success, otherwise a
// description of the failure that names the path.
std::optional<std::string> keepConfiguration(const std::string& configPath, const std::string& installedPath,
                                             const std::string& text, mode_t mode);

}  // namespace tunnelry
