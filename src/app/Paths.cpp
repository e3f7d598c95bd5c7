// Paths and texts that the launch computes.
#include "app/Paths.h"

#include <algorithm>
#include <cstdio>

namespace tunnelry {

std::string joinPath(std::string_view folder, std::string_view name)
{
    name.remove_prefix(std::min(name.find_first_not_of('/'), name.size()));
    const bool separator = folder.empty() || folder.back() != '/';
    std::string path;
    path.reserve(folder.size() + (separator ? 1 : 0) + name.size());
    path.append(folder);
    if (separator)
        path.push_back('/');
    path.append(name);
    return path;
}

std::string launchStamp(double secondsSinceReferenceDate)
{
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.0f", secondsSinceReferenceDate * 1000.0);
    return digits;
}

}  // namespace tunnelry
