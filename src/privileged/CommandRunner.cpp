// The privileged command runner: runs one executable with the rights
// obtained at launch and relays its output to the system log, the log view
// and standard output, returning only when no child of the program is left.
#include <cstring>
#include <optional>
#include <string>

#include "app/AppDelegate.h"
#include "privileged/AuthorizationItems.h"
#include "privileged/CommandLookup.h"

namespace tunnelry {
namespace {

// Output is relayed in whole chunks of this size (smaller only at the end),
// so a command that writes a short line and keeps running shows nothing
// until it has written a chunk's worth or ended.
constexpr std::size_t kChunkSize = 1024;

// The chunk's bytes as text: cut at the first zero byte.
std::string chunkText(const char* bytes, std::size_t size)
{
    return std::string(bytes, ::strnlen(bytes, size));
}

}  // namespace

void AppDelegate::appendToLogView(const std::string& text)
{
    // The view belongs to the main thread. A run on another thread hands
    // the append over; the hand-over waits only while much is waiting, and
    // never for a main thread that is blocked in a run of its own.
    const std::shared_ptr<platform::TextView> view = logUi();
    try {
        if (!platform_.mainLoop.isMainThread()) {
            logViewFeed_.handOver(view, text);
            return;
        }
        if (view != nullptr)
            view->appendString("\n" + text);
    } catch (...) {
        // A failed update of the view does not stop the relay.
    }
}

std::int32_t AppDelegate::runCommand(const char* command, const char* const* args)
{
    lastAuthorizationStatus_ = -1;
    platform::OSStatus status = -1;
    std::unique_ptr<platform::CommandOutput> output;
    for (int attempt = 0; attempt < 3; ++attempt) {
        status = authorizationRef_ == nullptr
                     ? platform::errAuthorizationInvalidRef
                     : authorizationRef_->executeWithPrivileges(command, platform::kAuthorizationFlagDefaults, args,
                                                                output);
        lastAuthorizationStatus_ = status;
        if (status == platform::errAuthorizationSuccess)
            break;
    }
    log("Auth Status: " + std::to_string(status));
    if (status != platform::errAuthorizationSuccess || output == nullptr) {
        platform_.exitProcess(-1);
        return status;
    }

    // A run on the main thread blocks it until the command, and every other
    // child, has ended: the launch thread's run must not wait for it then.
    std::optional<LogViewFeed::MainThreadBlocked> mainThreadBlocked;
    if (platform_.mainLoop.isMainThread())
        mainThreadBlocked.emplace(logViewFeed_);

    char buffer[kChunkSize];
    for (std::size_t n; (n = output->read(buffer, sizeof buffer)) > 0;) {
        const std::string text = chunkText(buffer, n);
        log(": " + text);
        appendToLogView(text);
        writeText(platform_.standardOutput, std::string(buffer, n));
    }
    output.reset();
    // Waiting for every child, not only this run's, is what makes a kill
    // command return only once OpenVPN has ended.
    platform_.authorization.waitForChildren();
    return 0;
}

std::int32_t AppDelegate::cocoasudo(const char* command, const char* const* args, const char* icon,
                                    const char* prompt)
{
    platform::AuthorizationItem rightItem;
    platform::AuthorizationRights rights;
    fillRights(rights, rightItem, config_.authorizationRightName);
    platform::AuthorizationItem environmentItems[2];
    platform::AuthorizationEnvironment environment;
    fillEnvironment(environment, environmentItems, icon, prompt);

    platform::OSStatus status = obtainRights(rights, environment);
    lastAuthorizationStatus_ = status;
    if (status != platform::errAuthorizationSuccess) {
        if (authorizationRef_ != nullptr)
            authorizationRef_->free(platform::kAuthorizationFlagDestroyRights);
        authorizationRef_.reset();
        if (status != platform::errAuthorizationCanceled)
            log("Pre-auth failed");
        return 1;
    }

    std::unique_ptr<platform::CommandOutput> output;
    status = authorizationRef_->executeWithPrivileges(command, platform::kAuthorizationFlagDefaults, args, output);
    lastAuthorizationStatus_ = status;
    if (status == platform::errAuthorizationSuccess && output != nullptr) {
        char buffer[kChunkSize];
        for (std::size_t n; (n = output->read(buffer, sizeof buffer)) > 0;) {
            log("data: " + chunkText(buffer, n));
            writeText(platform_.standardOutput, std::string(buffer, n));
        }
    }
    output.reset();
    platform_.authorization.waitForChildren();
    return status == platform::errAuthorizationSuccess ? 0 : 1;
}

}  // namespace tunnelry
