// The helper's side of the leak guard.
#include "helper/LeakGuardShapes.h"

#include <cstdio>

#include "guard/GuardCommand.h"
#include "guard/GuardRuleset.h"
#include "guard/NftBatch.h"

namespace tunnelry::helper {

LeakGuardShapes::LeakGuardShapes(std::string guardProgram, std::string searchList)
    : guardProgram_(std::move(guardProgram)), searchList_(std::move(searchList))
{
}

std::optional<Verdict> LeakGuardShapes::verdictFor(const std::vector<std::string>& vector)
{
    // An unset guard program matches nothing, and the emptiness test has to come before vector[0]
    // is read.
    if (vector.empty() || guardProgram_.empty() || vector[0] != guardProgram_)
        return std::nullopt;
    const std::optional<guard::GuardCommand> command =
        guard::parseGuardCommand(std::vector<std::string>(vector.begin() + 1, vector.end()));
    // Returning here leaves up_ as the last accepted command set it, so a malformed request does
    // not change what programEnded() does.
    if (!command)
        return Verdict(Handling::Refuse);
    // The user's lockdown outlasts the program; any other guard goes with it.
    up_ = command->kind == guard::GuardCommand::Kind::On && !command->kept;
    Verdict verdict(Handling::Run);
    verdict.replacement.push_back(guardProgram_);
    for (std::string& argument : guard::guardArguments(*command))
        verdict.replacement.push_back(std::move(argument));
    return verdict;
}

void LeakGuardShapes::programEnded() const
{
    // up_ is set when a command is accepted, before it runs, so it does not prove that the guard
    // went up; the table itself is looked for too. After an accepted "off" or a kept guard, up_ is
    // false and nothing is touched.
    if (!up_ || !guard::tableExists(guard::kTableFamily, guard::kTableName, searchList_))
        return;
    const std::string failure = guard::applyBatch(guard::guardBatch(guard::GuardCommand{}, {}), searchList_);
    if (!failure.empty())
        std::fprintf(stderr, "tunnelry-helper: the leak guard could not be removed: %s\n", failure.c_str());
}

}  // namespace tunnelry::helper
