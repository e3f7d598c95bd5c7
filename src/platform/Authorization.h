// Administrator rights: an authorization that is obtained once and then runs
// argument vectors with those rights, in the shape of the platform's
// authorization services (create, copy rights, execute, free) and their
// status codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tunnelry::platform {

using OSStatus = std::int32_t;

inline constexpr OSStatus errAuthorizationSuccess = 0;
inline constexpr OSStatus errAuthorizationInvalidSet = -60001;
inline constexpr OSStatus errAuthorizationInvalidRef = -60002;
inline constexpr OSStatus errAuthorizationDenied = -60005;
inline constexpr OSStatus errAuthorizationCanceled = -60006;
// The rights could not even be asked for: nothing can show the dialog.
inline constexpr OSStatus errAuthorizationInteractionNotAllowed = -60007;
inline constexpr OSStatus errAuthorizationInternal = -60008;
inline constexpr OSStatus errAuthorizationToolExecuteFailure = -60031;
inline constexpr OSStatus errAuthorizationBadAddress = -60033;

inline constexpr std::uint32_t kAuthorizationFlagDefaults = 0;
inline constexpr std::uint32_t kAuthorizationFlagInteractionAllowed = 0x1;
inline constexpr std::uint32_t kAuthorizationFlagExtendRights = 0x2;
inline constexpr std::uint32_t kAuthorizationFlagDestroyRights = 0x8;
inline constexpr std::uint32_t kAuthorizationFlagPreAuthorize = 0x10;

struct AuthorizationItem {
    const char* name = nullptr;
    std::uint64_t valueLength = 0;  // bytes, without a terminating zero
    const void* value = nullptr;
    std::uint32_t flags = 0;
};

struct AuthorizationItemSet {
    std::uint32_t count = 0;
    AuthorizationItem* items = nullptr;
};
using AuthorizationRights = AuthorizationItemSet;
using AuthorizationEnvironment = AuthorizationItemSet;

// The standard output of one command run with rights.
class CommandOutput {
public:
    virtual ~CommandOutput() = default;  // closes the stream
    // Blocks until size bytes have arrived or the output has ended; returns
    // the count read. 0 means the end of the output or a read error.
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
};

// One authorization reference. Destroying it releases it.
class AuthorizationSession {
public:
    virtual ~AuthorizationSession() = default;
    virtual OSStatus copyRights(const AuthorizationRights& rights, const AuthorizationEnvironment* environment,
                                std::uint32_t flags) = 0;
    // Runs path (absolute) with arguments (ended by nullptr; the program
    // name is not among them). On success output holds the command's stdout.
    virtual OSStatus executeWithPrivileges(const char* path, std::uint32_t flags, const char* const* arguments,
                                           std::unique_ptr<CommandOutput>& output) = 0;
    // Releases the reference; with kAuthorizationFlagDestroyRights the
    // obtained rights end with it.
    virtual void free(std::uint32_t flags) = 0;
};

using AuthorizationRef = std::unique_ptr<AuthorizationSession>;

// The files that the program's commands work on. The layer is told them
// once, before the rights are obtained, and the root side then runs those
// commands on these files only.
struct CommandFiles {
    std::string kextPath;
    std::string configPath;
    std::string credentialsPath;
};

class Authorization {
public:
    virtual ~Authorization() = default;
    virtual void nameCommandFiles(const CommandFiles& /*files*/) {}
    // After errAuthorizationInteractionNotAllowed: what is missing for the
    // rights to be asked for and how to get it, or why the root side would
    // not start, one line; else empty.
    virtual std::string unavailableReason() const { return {}; }
    virtual OSStatus create(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                            std::uint32_t flags, AuthorizationRef& reference) = 0;
    // Returns only when no command started through this layer, nor any other
    // child of the program, is still running.
    virtual void waitForChildren() = 0;
};

}  // namespace tunnelry::platform
