// The shapes of the program's own commands, checked against this build's values.
#include "protocol/CommandShapes.h"

#include <optional>

#include "platform/posix/CommandSearch.h"

namespace tunnelry::helper {
namespace {

bool isFoundAs(const std::string& path, const char* name, const CommandRules& rules)
{
    const std::optional<std::string> found = posix::findInPath(name, rules.searchList);
    return found && *found == path;
}

bool is(const std::vector<std::string>& vector, std::initializer_list<std::string_view> tail)
{
    if (vector.size() != tail.size() + 1)
        return false;
    std::size_t i = 1;
    for (std::string_view element : tail)
        if (vector[i++] != element)
            return false;
    return true;
}

}  // namespace

const char* builtInSearchList()
{
    return TUNNELRY_COMMAND_SEARCH_LIST;
}

Shape shapeOf(const std::vector<std::string>& vector, const CommandRules& rules)
{
    if (vector.empty() || vector[0].empty() || vector[0][0] != '/')
        return Shape::None;
    const std::string& path = vector[0];
    const std::string& kext = rules.files.kextPath;
    if (!kext.empty()) {
        if (is(vector, {"-R", "755", kext}) && isFoundAs(path, "chmod", rules))
            return Shape::BundleModes;
        if (is(vector, {"-R", "root:root", kext}) && isFoundAs(path, "chown", rules))
            return Shape::BundleOwner;
        if (is(vector, {kext}) && isFoundAs(path, "kextunload", rules))
            return Shape::UnloadDriver;
        if (is(vector, {kext}) && isFoundAs(path, "kextload", rules))
            return Shape::LoadDriver;
    }
    if (is(vector, {"openvpn"}) && isFoundAs(path, "killall", rules))
        return Shape::KillOpenVpn;
    if (vector.size() == 9 && !rules.openvpnPath.empty() && path == rules.openvpnPath && vector[1] == "--remote" &&
        !vector[2].starts_with('-') && (vector[3] == "1194" || vector[3] == "5000") && vector[4] == "tcp" &&
        vector[5] == "--config" && !rules.files.configPath.empty() && vector[6] == rules.files.configPath &&
        vector[7] == "--auth-user-pass" && !rules.files.credentialsPath.empty() &&
        vector[8] == rules.files.credentialsPath)
        return Shape::OpenVpnRun;
    if (!rules.nameServerScript.empty() && path == rules.nameServerScript && is(vector, {"restore"}))
        return Shape::RestoreNameServers;
    return Shape::None;
}

std::string describeVector(const std::vector<std::string>& vector)
{
    std::string line;
    for (const std::string& element : vector) {
        if (!line.empty())
            line += ' ';
        for (char c : element)
            line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    }
    return line;
}

}  // namespace tunnelry::helper
