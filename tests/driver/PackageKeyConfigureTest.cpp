// The configure-time check of the package key: the real check, run by CMake
// on a project of its own, refuses a key that cannot verify and lets a
// provider's real key through.
#include <gtest/gtest.h>

#include <sstream>

#include "ChildProcess.h"
#include "TestSigning.h"
#include "TestCore.h"

namespace tunnelry::test {
namespace {

// Runs the real CMake as a child process on a small project, with the key passed as a cache
// definition, and judges the outcome by exit status and error text. Each call of configureWithKey
// works in a temporary folder of its own, so no cached key from one run reaches the next. The
// parametrised test feeds it keys that must be refused and looks for the reason; the last test
// feeds it a generated key and an empty one, which must both configure.
struct Configured {
    std::optional<int> status;
    std::string errors;  // with runs of white space made one space
};

Configured configureWithKey(const std::string& key)
{
    TempFolder folder;
    const fs::path errorFile = folder.path() / "stderr";
    // The key is joined to its definition as one argument, so an empty key still defines the
    // variable, as empty. Naming the make program keeps the Ninja generator from having to find it
    // on the short PATH.
    ChildProcess cmake({TUNNELRY_CMAKE_COMMAND, "-S", TUNNELRY_KEY_CHECK_PROJECT, "-B", (folder.path() / "b").string(),
                        "-G", "Ninja", "-DCMAKE_MAKE_PROGRAM=" TUNNELRY_MAKE_PROGRAM,
                        "-DTUNNELRY_PACKAGE_PUBLIC_KEY=" + key},
                       {"PATH=/usr/bin:/bin"}, errorFile);
    // The wait has to come before the error file is read, or the text could still be incomplete.
    Configured configured{cmake.waitFor(std::chrono::seconds(120)), {}};
    // CMake wraps and indents long messages, so a reason may be split over lines. Rejoining the
    // words with single spaces turns "refused:\n  it is" into "refused: it is", which a plain
    // search can find.
    std::istringstream words{readFile(errorFile)};
    for (std::string word; words >> word;)
        configured.errors += (configured.errors.empty() ? "" : " ") + word;
    return configured;
}

struct KeyCase {
    const char* what;
    const char* key;
    const char* problem;
    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.what; }
};

class PackageKeyConfigureTest : public testing::TestWithParam<KeyCase> {};

TEST_P(PackageKeyConfigureTest, KeyThatCannotVerifyStopsTheConfiguration)
{
    const Configured configured = configureWithKey(GetParam().key);
    // Any status but 0 passes here, an empty one too, so the text check below is what ties the
    // failure to the key.
    EXPECT_NE(configured.status, 0);
    EXPECT_NE(configured.errors.find(std::string("TUNNELRY_PACKAGE_PUBLIC_KEY is refused: ") + GetParam().problem),
              std::string::npos)
        << configured.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Refused, PackageKeyConfigureTest,
    testing::Values(KeyCase{"identity", "0100000000000000000000000000000000000000000000000000000000000000",
                            "it is a point of small order, which would accept forged signatures"},
                    KeyCase{"order8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
                            "it is a point of small order, which would accept forged signatures"},
                    KeyCase{"short", "0123", "it is not 64 hexadecimal digits"}),
    [](const testing::TestParamInfo<KeyCase>& info) { return info.param.what; });

TEST(PackageKeyConfigure, KeyThatCanVerifyAndNoKeyAtAllConfigure)
{
    for (const std::string& key : {SigningKey().publicKeyHex(), std::string()}) {
        const Configured configured = configureWithKey(key);
        EXPECT_EQ(configured.status, 0) << key << ": " << configured.errors;
    }
}

}  // namespace
}  // namespace tunnelry::test
