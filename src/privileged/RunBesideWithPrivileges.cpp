// Root commands of the program's own beyond the described ones, run without
// a trace in the log or the log view.
#include "app/AppDelegate.h"

namespace tunnelry {

bool AppDelegate::runBesideWithPrivileges(const char* path, const char* const* arguments)
{
    if (authorizationRef_ == nullptr)
        return false;
    std::unique_ptr<platform::CommandOutput> output;
    const platform::OSStatus status =
        authorizationRef_->executeWithPrivileges(path, platform::kAuthorizationFlagDefaults, arguments, output);
    if (status != platform::errAuthorizationSuccess || output == nullptr)
        return false;
    // The end of its output is the end of the command. No wait for every
    // child here: a connection's OpenVPN may be running, and the next
    // described run reaps what is left.
    char buffer[1024];
    while (output->read(buffer, sizeof buffer) > 0) {
    }
    return true;
}

}  // namespace tunnelry
