// When administrator rights cannot even be asked for (no elevation program,
// no polkit daemon, no polkit authentication agent), the user is told what
// is missing and how to get it. These are those texts, and the reading of
// pkexec's messages that tells such a failure from a refusal at the dialog
// (both end pkexec with status 127).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tunnelry::platform {

// The elevation program could not be started.
std::string missingElevationProgramText(const std::string& program, int error);

// What pkexec's standard error says is missing; none when it shows no such
// failure (a dialog was shown and refused, or pkexec said nothing).
std::optional<std::string> elevationProblemText(std::string_view messages);

}  // namespace tunnelry::platform
