// What the window may hand to OpenVPN, and the files it is handed in.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "TestCore.h"
#include "app/AtomicFile.h"
#include "tunnel/OpenVpnInputs.h"

namespace tunnelry {
namespace {

namespace fs = std::filesystem;

// Checks the rules for what may be handed to OpenVPN and the way its files are written. The first
// tests call pure text functions: which server, user name and password are refused, how the
// credentials text is put together, and which file names count as credentials files. The
// AtomicFileTest cases then call writeFileAtomically in a temporary folder of their own and look
// at the mode, the content and the complete list of names left behind.
struct RefusalCase {
    const char* name;
    const char* server;
    const char* username;
    const char* password;
    bool refused;
};

class ConnectionRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ConnectionRefusal, RefusesOptionLikeServersAndLineFeedsWithoutNamingTheAccount)
{
    const RefusalCase& c = GetParam();
    const std::optional<std::string> refusal = connectionRefusal(c.server, c.username, c.password);
    EXPECT_EQ(refusal.has_value(), c.refused);
    if (refusal) {
        // An empty needle is found at position 0 and would fail these checks, so a case that is
        // refused needs a non-empty user name and password.
        EXPECT_EQ(refusal->find(c.username), std::string::npos);
        EXPECT_EQ(refusal->find(c.password), std::string::npos);
    }
}

void PrintTo(const RefusalCase& c, std::ostream* out)
{
    *out << c.name;
}

// A hyphen matters only as the server's first character: "x-y.example" passes and "-x" does not,
// while "-alice" and "-pw" pass because the account goes into a file, not onto the command line. A
// line feed is refused even at the end of the password, as the file separates its two values by a
// line feed.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ConnectionRefusal,
    ::testing::Values(RefusalCase{"Host", "us.vpn.example", "alice", "pw", false},
                      // Taken unchanged: OpenVPN's own output says what is wrong.
                      RefusalCase{"AllEmpty", "", "", "", false},
                      RefusalCase{"Spaces", "a host with spaces", "al ice", "p w", false},
                      RefusalCase{"InnerHyphenAndHyphenAccount", "x-y.example", "-alice", "-pw", false},
                      RefusalCase{"DoubleHyphenServer", "--up", "alice", "pw", true},
                      RefusalCase{"DoubleHyphenHost", "--x.vpn.example", "alice", "pw", true},
                      RefusalCase{"OneHyphenServer", "-x", "alice", "pw", true},
                      RefusalCase{"LineFeedInUserName", "us.vpn.example", "ali\nce", "pw", true},
                      RefusalCase{"LineFeedInPassword", "us.vpn.example", "alice", "p\nwXYZ", true},
                      RefusalCase{"TrailingLineFeedInPassword", "us.vpn.example", "alice", "pw\n", true}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(CredentialsText, IsUserNameLineFeedPasswordAndNothingAfter)
{
    EXPECT_EQ(credentialsText("alice", "pw"), "alice\npw");
    // The separator stays even when both parts are empty, so the file is never empty.
    EXPECT_EQ(credentialsText("", ""), "\n");
}

TEST(CredentialsFileName, IsTheLaunchStampOrItsPartialWrite)
{
    // The accepted forms are digits alone, or digits followed by ".part-" and six letters or
    // digits.
    EXPECT_TRUE(isCredentialsFileName("787654321012"));
    EXPECT_TRUE(isCredentialsFileName("787654321012.part-aZ09xy"));
    // The suffixes here miss the form narrowly: none at all, seven characters, and six with a
    // slash among them.
    for (const char* name : {"", ".", "..", "12a", "12.5", "client.conf", "787654321012.part-", "787654321012.part-abcdefg",
                             "x787654321012", "787654321012.part-ab/def"})
        EXPECT_FALSE(isCredentialsFileName(name)) << name;
}

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time apart; remove_all clears
        // what an earlier process with the same id may have left.
        folder_ = fs::temp_directory_path() / ("tunnelry-atomic-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(folder_))
            result.push_back(entry.path().filename());
        std::sort(result.begin(), result.end());
        return result;
    }

    fs::path folder_;
};

TEST_F(AtomicFileTest, NewFileHasExactlyTheModeAndTheText)
{
    const mode_t oldMask = ::umask(0);  // a permissive umask must not widen the mode
    const auto error = writeFileAtomically(folder_ / "123", "\n", 0600);
    ::umask(oldMask);
    ASSERT_EQ(error, std::nullopt);
    struct stat info {};
    ASSERT_EQ(::stat((folder_ / "123").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(test::readFile(folder_ / "123"), "\n");
    EXPECT_EQ(names(), std::vector<std::string>{"123"});
}

TEST_F(AtomicFileTest, ReplacesALinkInsteadOfWritingThroughIt)
{
    test::writeFile(folder_ / "target", "keep");
    fs::create_symlink(folder_ / "target", folder_ / "123");
    ASSERT_EQ(writeFileAtomically(folder_ / "123", "alice\npw", 0600), std::nullopt);
    EXPECT_EQ(test::readFile(folder_ / "target"), "keep");
    EXPECT_FALSE(fs::is_symlink(folder_ / "123"));
    EXPECT_EQ(test::readFile(folder_ / "123"), "alice\npw");
}

TEST_F(AtomicFileTest, FailureNamesThePathAndLeavesNothingBehind)
{
    fs::create_directories(folder_ / "client.conf" / "sub");  // a folder cannot be replaced by a file
    const auto error = writeFileAtomically(folder_ / "client.conf", "text", 0644);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find((folder_ / "client.conf").string()), std::string::npos);
    // No partial file may remain beside the folder that could not be replaced.
    EXPECT_EQ(names(), std::vector<std::string>{"client.conf"});
}

}  // namespace
}  // namespace tunnelry
