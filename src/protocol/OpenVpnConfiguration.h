// What root's OpenVPN may be told by the configuration that the window lets
// its user edit. OpenVPN carries out every directive of that file with root
// rights, and some of them run programs ("up", "script-security 2" ...), load
// code ("plugin", "providers"), write files anywhere ("log", "writepid"),
// open a control port ("management") or read another file as configuration
// ("config"), or hand its scripts an environment ("setenv LD_PRELOAD ...").
// A configuration holding one of them is not handed to OpenVPN: whoever
// edits the text must not get root's hands through it. The one program it
// may name is the build's own up and down script (tunnelry-dns), as itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tunnelry::helper {

// The first directive of the configuration text that OpenVPN would carry
// out with root's rights for whoever wrote the text; none when there is none.
// ownScript: the build's up and down script; empty when there is none.
std::optional<std::string> rootOnlyDirective(std::string_view configuration, std::string_view ownScript = {});

// The one line that says why OpenVPN is not run on the configuration text,
// or none when it may read it.
std::optional<std::string> configurationRefusal(std::string_view configuration, std::string_view ownScript = {});

}  // namespace tunnelry::helper
