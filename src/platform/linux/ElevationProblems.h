// When administrator rights cannot even be asked for (no elevation program,
// no polkit daemon, no polkit authentication agent), the elevation program
// fails on its own after its dialog, or the root helper will not start on
// the program's paths, the user is told what went wrong. These are those
// texts, and the reading of pkexec's messages that tells such a failure from
// a refusal at the dialog (both end pkexec with status 127).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tunnelry::platform {

// The elevation program could not be started.
std::string missingElevationProgramText(const std::string& program, int error);

// The root helper's own line, when it would not start on the paths that it
// was given (they are not the user's), as the text for the user; none when
// the messages hold no such line.
std::optional<std::string> helperRefusalText(std::string_view messages);

// What pkexec's standard error says is missing; none when it shows no such
// failure (a dialog was shown and refused, or pkexec said nothing).
std::optional<std::string> elevationProblemText(std::string_view messages);

// True when the elevation program's end means the user was refused or said
// no: it said nothing at all, or it ended with pkexec's status for "not
// authorized" (127) and its words say that and nothing more. Anything else
// (polkit 122's "No session for cookie" after a right password, the helper's
// own refusal to start) is a failure, not the user's answer.
bool isRefusal(int waitStatus, std::string_view messages);

// The failure that isRefusal does not cover: the program, how it ended and
// its own words, on one line.
std::string elevationFailureText(const std::string& program, int waitStatus, std::string_view messages);

}  // namespace tunnelry::platform
