// The leak guard's commands as the helper takes them: tunnelry-guard beside
// the helper, with "on PORT [ADDRESS...]" or "off". The helper runs only the
// vector that it prints again from the parsed values, and when the program
// is gone it takes the guard down itself, as it ends everything else,
// unless the user's lockdown keeps it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "helper/HelperService.h"

namespace tunnelry::helper {

class LeakGuardShapes {
public:
    // guardProgram: tunnelry-guard beside the helper; searchList: where nft
    // is found.
    LeakGuardShapes(std::string guardProgram, std::string searchList);

    // None when vector is no guard command at all; otherwise the run of the
    // reprinted vector, or a refusal of one that does not parse.
    std::optional<Verdict> verdictFor(const std::vector<std::string>& vector);

    // The program's end of the socket has closed: a guard that is up comes
    // down, one put up by "lock" stays.
    void programEnded() const;

private:
    std::string guardProgram_;
    std::string searchList_;
    bool up_ = false;
};

}  // namespace tunnelry::helper
