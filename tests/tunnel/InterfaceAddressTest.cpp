// The interface address lookup and the Linux interface list, on real
// interfaces in a network namespace of the test's own.
#include <gtest/gtest.h>

#include <string>

#include "NetworkNamespace.h"
#include "platform/linux/LinuxInterfaceList.h"
#include "tunnel/InterfaceAddress.h"

namespace tunnelry {
namespace {

// Checks how four address bytes become dotted text, how an interface's address is looked up by
// name, and which names the Linux interface list gives. The formatting and name-length tests need
// no interfaces and run for any user. The others use InNamespace, whose member moves the thread
// into a namespace of its own, so the only names present are lo and those the test adds.
struct FormatCase {
    std::array<std::uint8_t, 4> bytes;
    const char* text;
};

void PrintTo(const FormatCase& c, std::ostream* out)
{
    *out << c.text;
}

class AddressFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(AddressFormat, GivesEachByteInDecimalFirstByteFirst)
{
    EXPECT_EQ(formatIpv4Address(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Addresses, AddressFormat,
                         ::testing::Values(FormatCase{{10, 8, 0, 2}, "10.8.0.2"},
                                           FormatCase{{0, 0, 0, 0}, "0.0.0.0"},
                                           FormatCase{{255, 255, 255, 255}, "255.255.255.255"},
                                           FormatCase{{100, 64, 1, 9}, "100.64.1.9"}));

TEST(InterfaceIpAddress, AbsentOrOverlongNameGivesNone)
{
    EXPECT_EQ(interfaceIpAddress(nullptr), std::nullopt);
    // Sixteen characters do not fit the request's name field with its zero.
    EXPECT_EQ(interfaceIpAddress("abcdefghijklmnop"), std::nullopt);
}

class InNamespace : public ::testing::Test {
protected:
    // ns_ is built with the fixture, before SetUp runs, so this only decides whether the test body
    // goes ahead.
    void SetUp() override
    {
        if (!test::NetworkNamespace::isRoot())
            GTEST_SKIP() << "needs root: builds interfaces in a network namespace of its own";
        ASSERT_TRUE(ns_.entered()) << ns_.error();
    }
    test::NetworkNamespace ns_;
};

TEST_F(InNamespace, AddressOfEachInterfaceOrNoneWithIoctlMessage)
{
    ASSERT_TRUE(ns_.addInterface("tun0", "10.8.0.2/24"));
    ASSERT_TRUE(ns_.addInterface("wide0", "255.255.255.255"));
    ASSERT_TRUE(ns_.addInterface("bare0"));

    EXPECT_EQ(interfaceIpAddress("tun0"), "10.8.0.2");
    const std::optional<std::string> wide = interfaceIpAddress("wide0");
    ASSERT_TRUE(wide);
    EXPECT_EQ(*wide, "255.255.255.255");
    // The longest IPv4 text: four times three digits plus three dots. A buffer with no room for
    // the closing zero would cut it to 14.
    EXPECT_EQ(wide->size(), 15u);

    // bare0 exists but has no address, missing0 does not exist; the caller sees the same result
    // for both.
    for (const char* name : {"bare0", "missing0"}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(interfaceIpAddress(name), std::nullopt) << name;
        // rfind from position 0 matches only at the very start, so nothing may be written before
        // the message.
        EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("ioctl: ", 0), 0u) << name;
    }
}

TEST_F(InNamespace, InterfaceListGivesEveryNameInIndexOrderAtEachCall)
{
    platform::LinuxInterfaceList list;
    // A new namespace holds just the loopback device.
    EXPECT_EQ(list.copyInterfaceNames(), std::vector<std::string>{"lo"});

    ASSERT_TRUE(ns_.addInterface("zz0"));
    ASSERT_TRUE(ns_.addInterface("aa0"));
    ASSERT_TRUE(ns_.addInterface("tun0"));
    // Names come in order of creation, which is index order. Sorting by name would put aa0 first.
    // The same list object is asked again, so the names cannot be kept from the first call.
    EXPECT_EQ(list.copyInterfaceNames(), (std::vector<std::string>{"lo", "zz0", "aa0", "tun0"}));

    ASSERT_TRUE(ns_.removeInterface("aa0"));
    EXPECT_EQ(list.copyInterfaceNames(), (std::vector<std::string>{"lo", "zz0", "tun0"}));
}

}  // namespace
}  // namespace tunnelry
