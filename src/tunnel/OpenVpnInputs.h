// What Tunnelry hands to OpenVPN from the window: the credentials text, and
// the checks that keep a window text from changing what the root command
// does or what OpenVPN reads from its files.
#pragma once

#include <optional>
#include <string>

namespace tunnelry {

// The user name, one line feed, the password, nothing after it: OpenVPN's
// two-line user-name-and-password file.
std::string credentialsText(const std::string& username, const std::string& password);

// OpenVPN takes any argument that begins with "--" as an option of its own
// (it would end "--remote" and start another option), so a server text that
// begins with "-" is never handed over: no host name begins with one, so
// the narrower rule loses nothing and needs no knowledge of OpenVPN's parser.
bool readsAsOpenVpnOption(const std::string& argument);

// A line feed in either value would shift OpenVPN's reading of the file.
bool fitsCredentialsFile(const std::string& username, const std::string& password);

// The log line for a press that may not start OpenVPN with these values, or
// none when they may be used. The line never carries the user name or the
// password.
std::optional<std::string> connectionRefusal(const std::string& server, const std::string& username,
                                             const std::string& password);

// The credentials files that launches create in the temporary folder: the
// launch stamp (digits only), or the name a write of one uses before its
// rename.
bool isCredentialsFileName(const std::string& name);

}  // namespace tunnelry
