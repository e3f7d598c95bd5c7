// The server list reply and the server record: which lines become records,
// which fields they take, and the two log lines each record writes.
#include "servers/Server.h"
#include "servers/ServerList.h"

#include "platform/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tunnelry {

// Checks two steps of the server list separately, without network or window. Parser cases feed a
// whole reply body to parseServerList and compare the ordered entries; record cases construct a
// Server on a local log and compare the lines it wrote while being constructed. Both tables are
// value-parameterized, with each case's name used as the test name. The two PrintTo overloads only
// shape what GoogleTest prints for entries and cases.
void PrintTo(const ServerListEntry& entry, std::ostream* out)
{
    *out << "{\"" << entry.description << "\", \"" << entry.host << "\"}";
}

namespace {

// Cases print as their names in test listings.
template <class Case>
    requires requires(const Case& c) { c.name; }
// The constraint limits this overload to types with a name member, so entries and other values
// keep their own printing. It has to be in the namespace of the case types, where
// argument-dependent lookup finds it.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

struct ServerListCase {
    const char* name;
    std::string body;
    std::vector<ServerListEntry> expected;
};

class ServerListParse : public testing::TestWithParam<ServerListCase> {};

TEST_P(ServerListParse, GivesTheEntriesOfTheLinesWithAComma)
{
    EXPECT_EQ(parseServerList(GetParam().body), GetParam().expected);
}

// Only a line feed ends a line, and fields are not trimmed, hence the kept carriage return and
// spaces. The encoding is judged for the body as a whole: in NotUtf8GivesNothing the bad bytes on
// the second line also discard the good first line.
INSTANTIATE_TEST_SUITE_P(
    Replies, ServerListParse,
    testing::Values(
        ServerListCase{"TwoLinesWithFinalLineFeed", "US East,us.vpn.example\nGermany,de.vpn.example\n",
                       {{"US East", "us.vpn.example"}, {"Germany", "de.vpn.example"}}},
        ServerListCase{"LineWithoutCommaIsSkipped", "A,a.example\nno comma here\nB,b.example",
                       {{"A", "a.example"}, {"B", "b.example"}}},
        ServerListCase{"SingleCommaGivesEmptyFields", ",\n", {{"", ""}}},
        ServerListCase{"ThirdFieldIsDropped", "Desc,host.example,extra,more", {{"Desc", "host.example"}}},
        ServerListCase{"CarriageReturnStaysInTheHost", "A,a.example\r\nB,b.example\r\n",
                       {{"A", "a.example\r"}, {"B", "b.example\r"}}},
        ServerListCase{"SpacesAroundFieldsStay", " A , a.example ", {{" A ", " a.example "}}},
        ServerListCase{"EmptyBody", "", {}},
        ServerListCase{"ErrorPageLinesWithACommaCount", "<html>Internal error, sorry</html>\n<p>no</p>",
                       {{"<html>Internal error", " sorry</html>"}}},
        ServerListCase{"NotUtf8GivesNothing", "A,a.example\n\xff\xfe,b\n", {}},
        ServerListCase{"Utf8DescriptionIsKept", "M\xc3\xbcnchen,muc.example", {{"M\xc3\xbcnchen", "muc.example"}}}),
    [](const testing::TestParamInfo<ServerListCase>& info) { return std::string(info.param.name); });

class RecordingLog : public platform::Log {
public:
    void write(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

struct ShortNameCase {
    const char* name;
    std::string host;
    std::string shortName;
};

class ServerRecord : public testing::TestWithParam<ShortNameCase> {};

constexpr const char* kSuffix = ".vpn.tunnelry.example";

TEST_P(ServerRecord, LogsTheHostAndItsShortNameThenCountry)
{
    // Declared before the server so that it outlives it.
    RecordingLog log;
    Server server(GetParam().host, "Description", kSuffix, log);
    // The whole list is compared, so an extra line or a swapped order fails too. An empty host
    // still writes both lines, the first being " Country: ".
    EXPECT_EQ(log.lines, (std::vector<std::string>{GetParam().host + " Country: " + GetParam().shortName, "COUNTRY"}));
    EXPECT_EQ(server.host(), GetParam().host);
}

// The suffix is cut out wherever it occurs, and only then is the rest split at its first dot. So
// "ab.vpn.tunnelry.examplecd.x" becomes "abcd.x" and then "abcd"; splitting first would give "ab".
// A numeric address gets no special treatment and is cut to its first number.
INSTANTIATE_TEST_SUITE_P(
    Hosts, ServerRecord,
    testing::Values(ShortNameCase{"ShortNameWithSuffix", "us.vpn.tunnelry.example", "us"},
                    ShortNameCase{"FourNumbers", "198.51.100.7", "198"},
                    ShortNameCase{"OtherDomain", "de.example.org", "de"},
                    ShortNameCase{"EmptyHost", "", ""},
                    ShortNameCase{"SuffixInTheMiddle", "fr.vpn.tunnelry.example-cdn.net", "fr-cdn"},
                    ShortNameCase{"SuffixRemovedBeforeSplit", "ab.vpn.tunnelry.examplecd.x", "abcd"},
                    ShortNameCase{"NoDot", "localhost", "localhost"},
                    ShortNameCase{"OnlySuffix", ".vpn.tunnelry.example", ""}),
    [](const testing::TestParamInfo<ShortNameCase>& info) { return std::string(info.param.name); });

TEST(ServerRecordFields, StartWithTheirCreationValues)
{
    RecordingLog log;
    const Server server("us.vpn.tunnelry.example", "US", kSuffix, log);
    EXPECT_EQ(server.description(), "US");
    EXPECT_EQ(server.tag(), 0);
    // 9999 is exactly representable as a float, so plain equality is enough.
    EXPECT_EQ(server.lastTime(), 9999.0f);
    EXPECT_EQ(server.flag(), "");
    EXPECT_EQ(server.capitol(), "");
    EXPECT_EQ(server.country(), "");
    EXPECT_TRUE(server.pings().empty());
    EXPECT_EQ(server.delegate(), nullptr);
}

}  // namespace
}  // namespace tunnelry
