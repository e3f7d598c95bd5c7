// Whether this test process runs inside the namespace of its own that the
// end-to-end main set up.
#pragma once

#include <cstdlib>
#include <cstring>

namespace tunnelry::test {

inline constexpr const char* kInsideE2eNamespace = "TUNNELRY_E2E_INSIDE_NAMESPACE";

inline bool insideE2eNamespace()
{
    const char* value = std::getenv(kInsideE2eNamespace);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace tunnelry::test
