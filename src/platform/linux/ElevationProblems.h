// When administrator rights cannot even be asked for (no elevation program,
// no polkit daemon, no polkit authentication agent), or the root helper will
// not start on the program's paths, the user is told what is wrong and, where
// it can be got, how to get what is missing. These are those texts, and the reading of
// pkexec's messages that tells such a failure from a refusal at the dialog
// (both end pkexec with status 127).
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

}  // namespace tunnelry::platform
