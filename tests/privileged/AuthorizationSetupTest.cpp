// Obtaining the rights at launch: the environment handed to the layer, the
// one right asked for, and the statuses. The layer here is a recording
// stand-in for the platform's dialog.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "PrivilegedFixture.h"

namespace tunnelry::test {
namespace {

using test::PrintTo;  // table cases print as their name

using testing::ElementsAre;
using testing::IsEmpty;

struct ItemCopy {
    std::string name;
    std::uint64_t valueLength;
    std::string value;
    std::uint32_t flags;
    bool operator==(const ItemCopy&) const = default;
};

// Reads a value by its stated length and not up to a zero byte, so a wrong length shows in the
// copied text as well as in the number. A null set gives an empty list, the same as a set with a
// count of 0.
std::vector<ItemCopy> copyItems(const platform::AuthorizationItemSet* set)
{
    std::vector<ItemCopy> items;
    for (std::uint32_t i = 0; set != nullptr && i < set->count; ++i) {
        const platform::AuthorizationItem& item = set->items[i];
        // A null value is copied as an empty string while its length is kept as given, so an item
        // without a value compares equal to {name, 0, "", flags}.
        items.push_back({item.name, item.valueLength,
                         item.value ? std::string(static_cast<const char*>(item.value), item.valueLength) : "",
                         item.flags});
    }
    return items;
}

class RecordingAuthorization : public platform::Authorization {
public:
    struct Calls {
        const platform::AuthorizationEnvironment* createEnvironment = nullptr;
        bool createRights = false;
        // Starts at a value the test does not expect, so that the check for 0 fails if create was
        // never called.
        std::uint32_t createFlags = 99;
        const platform::AuthorizationEnvironment* copyEnvironment = nullptr;
        std::vector<ItemCopy> rights;
        std::uint32_t copyFlags = 0;
        int copies = 0;
    };

    platform::OSStatus create(const platform::AuthorizationRights* rights,
                              const platform::AuthorizationEnvironment* environment, std::uint32_t flags,
                              platform::AuthorizationRef& reference) override
    {
        calls.createEnvironment = environment;
        calls.createRights = rights != nullptr;
        calls.createFlags = flags;
        // A session exists only after a successful creation; otherwise the reference stays as the
        // caller passed it.
        if (createStatus == platform::errAuthorizationSuccess)
            reference = std::make_unique<Session>(*this);
        return createStatus;
    }
    void waitForChildren() override {}

    platform::OSStatus createStatus = platform::errAuthorizationSuccess;
    platform::OSStatus copyStatus = platform::errAuthorizationSuccess;
    Calls calls;

private:
    // Writes into the layer that made it, which must therefore outlive the session.
    struct Session : platform::AuthorizationSession {
        explicit Session(RecordingAuthorization& owner) : owner(owner) {}
        platform::OSStatus copyRights(const platform::AuthorizationRights& rights,
                                      const platform::AuthorizationEnvironment* environment,
                                      std::uint32_t flags) override
        {
            owner.calls.copyEnvironment = environment;
            owner.calls.rights = copyItems(&rights);
            owner.calls.copyFlags = flags;
            ++owner.calls.copies;
            return owner.copyStatus;
        }
        platform::OSStatus executeWithPrivileges(const char*, std::uint32_t, const char* const*,
                                                 std::unique_ptr<platform::CommandOutput>&) override
        {
            return platform::errAuthorizationToolExecuteFailure;
        }
        void free(std::uint32_t) override {}
        RecordingAuthorization& owner;
    };
};

struct EnvironmentCase {
    const char* name;
    const char* icon;
    const char* prompt;
    std::vector<ItemCopy> items;
};

class EnvironmentTest : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(EnvironmentTest, PromptComesFirstAndLengthsCountEveryByte)
{
    auto layer = std::make_unique<RecordingAuthorization>();
    RecordingAuthorization& recorded = *layer;
    Controller controller(std::move(layer), "");

    EXPECT_TRUE(controller.app->prepareEnvironmentWithIcon(GetParam().icon, GetParam().prompt));
    // Taken by reference, because its address is compared below with the addresses the layer
    // recorded.
    const platform::AuthorizationEnvironment& environment = controller.app->authorizationEnvironment();
    EXPECT_EQ(copyItems(&environment), GetParam().items);

    // The same environment goes to both calls; the one right is asked for
    // with interaction, extension and pre-authorization.
    EXPECT_EQ(recorded.calls.createEnvironment, &environment);
    EXPECT_FALSE(recorded.calls.createRights);
    EXPECT_EQ(recorded.calls.createFlags, 0u);
    EXPECT_EQ(recorded.calls.copyEnvironment, &environment);
    // 0x13 is 0x01 + 0x02 + 0x10, one bit for each of the three flags.
    EXPECT_EQ(recorded.calls.copyFlags, 0x13u);
    EXPECT_THAT(recorded.calls.rights, ElementsAre(ItemCopy{"org.tunnelry.client.configure-network", 0, "", 0}));
    EXPECT_EQ(controller.app->lastAuthorizationStatus(), 0);
    EXPECT_THAT(controller.platform.log.lines(), IsEmpty());
}

// Lengths leave out the terminating zero but count the line breaks: the prompt is 35 characters
// and two line breaks, so 37.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvironmentTest,
    testing::Values(EnvironmentCase{"Neither", nullptr, nullptr, {}},
                    EnvironmentCase{"PromptOnly", nullptr, kLaunchPrompt, {{"prompt", 37, kLaunchPrompt, 0}}},
                    EnvironmentCase{"IconOnly", "/icons/tunnelry.png", nullptr, {{"icon", 19, "/icons/tunnelry.png", 0}}},
                    EnvironmentCase{"Both", "/icons/tunnelry.png", kLaunchPrompt,
                                    {{"prompt", 37, kLaunchPrompt, 0}, {"icon", 19, "/icons/tunnelry.png", 0}}}),
    [](const testing::TestParamInfo<EnvironmentCase>& info) { return info.param.name; });

struct StatusCase {
    const char* name;
    platform::OSStatus createStatus;
    platform::OSStatus copyStatus;
    platform::OSStatus lastStatus;
    std::vector<std::string> log;
};

class SetupStatusTest : public testing::TestWithParam<StatusCase> {};

TEST_P(SetupStatusTest, RightsAreGrantedExactlyWhenTheStatusIsZero)
{
    auto layer = std::make_unique<RecordingAuthorization>();
    layer->createStatus = GetParam().createStatus;
    layer->copyStatus = GetParam().copyStatus;
    RecordingAuthorization& recorded = *layer;
    Controller controller(std::move(layer), "");

    EXPECT_EQ(controller.app->prepareEnvironmentWithIcon(nullptr, kLaunchPrompt), GetParam().lastStatus == 0);
    EXPECT_EQ(controller.app->lastAuthorizationStatus(), GetParam().lastStatus);
    EXPECT_EQ(controller.platform.log.lines(), GetParam().log);
    // A failed creation leaves no session, so the rights must not be asked for at all.
    EXPECT_EQ(recorded.calls.copies, GetParam().createStatus == 0 ? 1 : 0);
}

// CreationFails leaves the copy status at 0, so ending with -60033 shows that the creation's
// failure is kept. It is also the only case with a log line; a cancelled or refused request leaves
// the log empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupStatusTest,
    testing::Values(StatusCase{"Granted", 0, 0, 0, {}},
                    StatusCase{"Cancelled", 0, platform::errAuthorizationCanceled, -60006, {}},
                    StatusCase{"Refused", 0, platform::errAuthorizationDenied, -60005, {}},
                    StatusCase{"CreationFails", platform::errAuthorizationInternal, 0, -60033,
                               {"Could not create authorization reference object."}}),
    [](const testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tunnelry::test
