// The root helper's service with a check that lets every absolute path
// through: the tests of the program's side of the layer run their own stub
// commands through it, which the real helper would refuse. Built for the
// tests only, never installed; the real helper's narrowing is tested on the
// real helper.
#include <string>
#include <vector>

#include "helper/HelperService.h"

int main()
{
    using tunnelry::helper::Handling;
    return tunnelry::helper::serveProgram("tunnelry-helper", [](const std::vector<std::string>& vector, uid_t) {
        return !vector.empty() && vector[0].starts_with('/') ? Handling::Run : Handling::Refuse;
    });
}
