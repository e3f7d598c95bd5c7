// The server's host names resolved by the root side, before its guard
// replaces the one that is up: root's lookups pass any guard of ours.
#pragma once

#include "guard/GuardCommand.h"

namespace tunnelry::guard {

// command with the addresses of its names added (each once); a name that
// does not resolve adds nothing.
GuardCommand withResolvedNames(GuardCommand command);

}  // namespace tunnelry::guard
