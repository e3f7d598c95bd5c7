// The shared text helpers.
#include <gtest/gtest.h>

#include "app/TextParts.h"

namespace tunnelry {
namespace {

TEST(Utf8, AcceptsUtf8AndRejectsEverythingElse)
{
    EXPECT_TRUE(isValidUtf8(""));
    EXPECT_TRUE(isValidUtf8("client\ndev tun\n"));
    EXPECT_TRUE(isValidUtf8("Grüße \xE2\x82\xAC \xF0\x9F\x94\x92"));
    EXPECT_FALSE(isValidUtf8("\xFF"));
    EXPECT_FALSE(isValidUtf8("\xC3"));              // cut short
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));          // overlong "/"
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));  // past U+10FFFF
    EXPECT_FALSE(isValidUtf8("ok\x80"));
}

}  // namespace
}  // namespace tunnelry
