// Administrator rights on Linux. A program that runs as root holds them
// already and runs its commands as its own children (DirectAuthorization).
// Otherwise the rights are obtained once by starting the root helper through
// the elevation program, pkexec, whose polkit dialog asks for them; every
// command then runs as a child of the helper (HelperAuthorization).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Authorization.h"
#include "protocol/OpenVpnState.h"

namespace tunnelry::platform {

// Rights are granted at once; commands are children of this process, killed
// when the thread that started them ends (PR_SET_PDEATHSIG). That thread is
// always the one that reads the command's output and waits for it, so the
// command never outlives it unless it is killed along with the program.
struct DirectRules;

class DirectAuthorization : public Authorization {
public:
    DirectAuthorization();
    ~DirectAuthorization() override;

    OSStatus create(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                    std::uint32_t flags, AuthorizationRef& reference) override;
    // The bundle commands on these files (chmod -R, chown -R with this
    // build's executables) are carried out by the layer itself, through
    // descriptors, so that the user cannot swap the bundle under them.
    void nameCommandFiles(const CommandFiles& files) override;
    // Returns when none of the commands it started is left; several threads
    // may wait at once. A child this process inherited (exec from a shell
    // that had one) is not waited for.
    void waitForChildren() override;

private:
    std::shared_ptr<DirectRules> rules_;
};

class HelperConnection;

// Copying the rights starts "elevationProgram helperPath KEXT CONFIG
// CREDENTIALS" once (the files as named before); the helper stays until this
// layer is destroyed (or the program ends), and then ends everything it
// started. The elevation program's exit status 126 (dialog dismissed) gives
// errAuthorizationCanceled; a failure that shows the rights could not even
// be asked for (no elevation program, no polkit daemon, no authentication
// agent), or a failure of the elevation program or the helper after the
// dialog, gives errAuthorizationInteractionNotAllowed, with the reason; a
// refusal (see isRefusal) errAuthorizationDenied. From the first copy on,
// this process is not dumpable: no other process of the user can take the
// helper's socket from it.
//
// The helper's death signal is tied to the thread that starts it, so the
// rights should be copied on a thread that lives as long as the program
// (the launch does it on the main thread).
class HelperAuthorization : public Authorization {
public:
    HelperAuthorization(std::string elevationProgram, std::string helperPath);
    ~HelperAuthorization() override;

    OSStatus create(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                    std::uint32_t flags, AuthorizationRef& reference) override;
    // Returns when none of the helper's commands is left. The helper itself
    // is a child of the program for as long as the program runs, and is not
    // waited for.
    void waitForChildren() override;

    void nameCommandFiles(const CommandFiles& files) override;
    std::string unavailableReason() const override;

    // The helper's process id, -1 while none runs.
    int helperProcessId() const;

    // Each state that the helper relays from an OpenVPN run's management
    // interface, in order, for as long as the helper runs; empty for none.
    // The observer is called on a thread of the layer's own, never the
    // caller's, and must not set the observer itself; once this returns, a
    // call of the observer given before is no longer under way.
    void observeOpenVpnStates(std::function<void(helper::OpenVpnState)> observer);

private:
    std::shared_ptr<HelperConnection> connection_;
};

// The layer for this process: direct when it runs as root, else through the
// helper.
std::unique_ptr<Authorization> makeLinuxAuthorization(std::string elevationProgram, std::string helperPath);

// Where the helper lies relative to the running executable:
// <executable's folder>/../libexec/tunnelry/tunnelry-helper, which holds both
// in the build tree and in an installation.
std::string helperPathBesideExecutable();

}  // namespace tunnelry::platform
