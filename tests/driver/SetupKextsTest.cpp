// The package step of the launch on the real window, against the HTTPS test
// provider: the server list into the combo box, and the driver package
// fetched once, checked, stored and extracted into the support folder.
#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestProvider.h"
#include "TestSigning.h"
#include "TestSupport.h"
#include "ZipFixture.h"

namespace tunnelry::test {
namespace {

// Drives the package step of AppDelegate against a local HTTPS provider and judges it by what it
// leaves behind: the requests the provider received, the text in the window, the log lines and the
// files in the support folder. The fixture owns the provider and a signing key, and makeApp puts
// the address, certificate bundle and public key of the two into the app's configuration. makeApp
// has to run first in each test, since the other helpers that touch the app or its folders go
// through app_, which is null until then. Replies are set before setupKexts or launch is called.
constexpr char kSignaturePath[] = "/vpn/kext.zip.sig";
// Still shown at the end of a run that finds a package already stored; a run that tries to fetch
// one ends with "Done!" instead.
constexpr char kFirstText[] = "Downloading latest software . . . ";
constexpr char kInfoPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
    "\t<key>CFBundleExecutable</key>\n\t<string>tun</string>\n</dict>\n</plist>\n";

class SetupKextsTest : public testing::Test {
protected:
    // The adjustment runs last, so a test can replace what the fixture has set, the key above all.
    // The default is an empty function, and calling that would throw, hence the check.
    void makeApp(const std::function<void(Config&)>& adjust = {})
    {
        app_ = std::make_unique<TestApp>([&](Config& config) {
            config.serviceBaseUrl = provider_.baseUrl();
            config.caBundle = provider_.caBundlePath();
            config.packagePublicKey = key_.publicKeyHex();
            if (adjust)
                adjust(config);
        });
    }

    AppDelegate& app() { return *app_->app; }
    fs::path supportFolder() const { return app_->platform.folders->support / "Tunnelry"; }
    fs::path storedPackage() const { return supportFolder() / "kexts.zip"; }

    // An archive that holds the driver bundle at its top level.
    std::string driverPackage()
    {
        // The archive is built on disk, away from the support folder, so that it does not show up
        // in the contents the tests compare.
        const fs::path path = app_->platform.root() / "package.zip";
        writeZip(path, {{"tun.kext/", ""},
                        {"tun.kext/Contents/Info.plist", kInfoPlist},
                        {"tun.kext/Contents/MacOS/tun", "module"}});
        return readFile(path);
    }

    // Without a signature the reply for its path is left as the provider has it, which stands for
    // a service that offers none.
    void servePackage(const std::string& package, const std::optional<std::string>& signature)
    {
        provider_.setReply(TestProvider::kDriverPackagePath, package);
        if (signature)
            provider_.setReply(kSignaturePath, *signature);
    }

    std::size_t packageRequests() const { return provider_.requestsFor(TestProvider::kDriverPackagePath).size(); }

    // Lists the top level only and throws if the folder is missing, so a comparison with an empty
    // list also shows that the folder was created. The order is unspecified and would need sorting
    // before a comparison with several names.
    std::vector<std::string> supportFolderContents() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(supportFolder()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    TestProvider provider_;
    SigningKey key_;
    // Declared last and so destroyed first: the app goes away while the provider it talks to still
    // exists.
    std::unique_ptr<TestApp> app_;
};

TEST_F(SetupKextsTest, StoredPackageMeansNoPackageRequest)
{
    makeApp();
    const std::string package = driverPackage();
    servePackage(package, key_.sign(package));
    // This text is neither an archive nor what the signature covers. That it survives unchanged
    // shows that the mere presence of the file decides, without a new check or extraction.
    writeFile(storedPackage(), "stored by an earlier launch");

    app().setupKexts();

    EXPECT_EQ(packageRequests(), 0u);
    EXPECT_TRUE(provider_.requestsFor(kSignaturePath).empty());
    // The server list is fetched on every launch, whether or not a package is stored.
    EXPECT_EQ(provider_.requestsFor(TestProvider::kServerListPath).size(), 1u);
    EXPECT_EQ(app().logUi()->string(), kFirstText);
    EXPECT_EQ(readFile(storedPackage()), "stored by an earlier launch");
    EXPECT_FALSE(fs::exists(supportFolder() / "tun.kext"));
    EXPECT_TRUE(app_->platform.log.contains("docs dir " + supportFolder().string()));
}

TEST_F(SetupKextsTest, UnreachableServiceLeavesTheFolderWithoutPackage)
{
    makeApp();
    // The folders above the support folder are missing too.
    fs::remove_all(app_->platform.folders->support);
    // The app has to exist before the folder can be removed, because the path comes from its
    // platform.
    provider_.refuseConnections();

    app().setupKexts();

    EXPECT_TRUE(fs::is_directory(supportFolder()));
    EXPECT_TRUE(supportFolderContents().empty());
    // The text reaches its final state although nothing could be fetched, so it says that the step
    // has ended and not that it succeeded.
    EXPECT_EQ(app().logUi()->string(), "Done!");
    EXPECT_TRUE(app().serverSelect()->items().empty());
    EXPECT_FALSE(app_->platform.log.contains("Downloaded"));
}

TEST_F(SetupKextsTest, SignedPackageYieldsTheBundleAtKextPath)
{
    makeApp();
    const std::string package = driverPackage();
    servePackage(package, key_.sign(package));

    // The whole launch is run here and not just the package step, because the log line about
    // loading the bundle is checked as well.
    app_->launch();

    const fs::path kextPath = app().kextPath();
    EXPECT_EQ(kextPath, supportFolder() / "tun.kext");
    EXPECT_EQ(readFile(kextPath / "Contents/Info.plist"), kInfoPlist);
    EXPECT_EQ(readFile(kextPath / "Contents/MacOS/tun"), "module");
    EXPECT_EQ(readFile(storedPackage()), package);
    EXPECT_EQ(packageRequests(), 1u);
    const std::vector<std::string> lines = app_->platform.log.lines();
    const auto downloaded = std::find(lines.begin(), lines.end(), "Downloaded");
    EXPECT_NE(downloaded, lines.end());
    // The search starts at the "Downloaded" line, so it also proves the order of the two. If that
    // line is missing, the range is empty and this check fails too, without reading past the end.
    EXPECT_NE(std::find(downloaded, lines.end(), "Loading " + kextPath.string()), lines.end());

    // Once stored, the package is never asked for again.
    app().setupKexts();
    EXPECT_EQ(packageRequests(), 1u);
    EXPECT_EQ(app().logUi()->string(), kFirstText);
}

TEST_F(SetupKextsTest, ExtractionThatFailsPartWayKeepsThePackageAndWhatItWrote)
{
    makeApp();
    const fs::path path = app_->platform.root() / "climbing.zip";
    // The climbing name stands between two good ones, so the test can tell what was written before
    // the failure from what would have come after it.
    writeZip(path, {{"tun.kext/Contents/Info.plist", kInfoPlist}, {"../escaped", "x"}, {"tun.kext/late", "y"}});
    const std::string package = readFile(path);
    servePackage(package, key_.sign(package));

    app().setupKexts();

    // The signature covers the whole archive and is valid, so the package is stored; the failure
    // comes only with the extraction, which does not remove it.
    EXPECT_EQ(readFile(storedPackage()), package);
    EXPECT_EQ(readFile(supportFolder() / "tun.kext/Contents/Info.plist"), kInfoPlist);
    EXPECT_FALSE(fs::exists(supportFolder() / "tun.kext/late"));
    EXPECT_FALSE(fs::exists(supportFolder().parent_path() / "escaped"));
    EXPECT_EQ(app().logUi()->string(), "Done!");
}

// What the service answers in place of a package and its signature.
struct Served {
    std::string package;
    std::optional<std::string> signature;
};

// One way in which a package fails its check. The replies are made by a function and not listed as
// data, because the key exists only once the fixture has been built and a signature cannot be
// written down beforehand.
struct UnverifiedCase {
    const char* what;
    std::function<Served(const std::string& package, const SigningKey& key)> serve;
    std::function<void(Config&)> adjust;
    friend void PrintTo(const UnverifiedCase& c, std::ostream* os) { *os << c.what; }
};

// Takes the parameter interface alone, as TestWithParam would bring in a second testing::Test base
// beside the one from SetupKextsTest.
class UnverifiedPackageTest : public SetupKextsTest, public testing::WithParamInterface<UnverifiedCase> {};

TEST_P(UnverifiedPackageTest, IsNeitherStoredNorExtractedAndIsAskedForAgain)
{
    makeApp(GetParam().adjust);
    const std::string package = driverPackage();
    // The genuine package has to be built first, since each case derives its signature, or its
    // lack of one, from it.
    const Served served = GetParam().serve(package, key_);
    servePackage(served.package, served.signature);

    app().setupKexts();

    // An empty folder rules out a leftover partial or temporary file as well as the package and
    // the bundle.
    EXPECT_EQ(supportFolderContents(), std::vector<std::string>());
    EXPECT_EQ(app().logUi()->string(), "Done!");
    // The line is logged once the bytes have arrived, before it is known whether they verify, so
    // it must not be read as a sign of acceptance.
    EXPECT_TRUE(app_->platform.log.contains("Downloaded"));

    app().setupKexts();
    // Nothing was stored, so the second run finds no package and asks again: one request for each
    // run makes 2.
    EXPECT_EQ(packageRequests(), 2u);
    EXPECT_EQ(supportFolderContents(), std::vector<std::string>());
}

void noChange(Config&) {}
void noKey(Config& config)
{
    config.packagePublicKey = "";
}
void malformedKey(Config& config)
{
    // Exchanges one character and keeps the length at 64, so only a check of the digits themselves
    // can refuse the key. It relies on makeApp having set a key already, as back() needs a string
    // that is not empty.
    config.packagePublicKey.back() = 'x';
}

INSTANTIATE_TEST_SUITE_P(
    SetupKexts, UnverifiedPackageTest,
    testing::Values(
        UnverifiedCase{"missing signature",
                       [](const std::string& package, const SigningKey&) { return Served{package, std::nullopt}; },
                       noChange},
        UnverifiedCase{"signature of other bytes",
                       [](const std::string& package, const SigningKey& key) {
                           // The right key over the wrong bytes: the signature is valid in itself,
                           // but not for the package that is served.
                           return Served{package, key.sign(package + "more")};
                       },
                       noChange},
        UnverifiedCase{"signature by another key",
                       [](const std::string& package, const SigningKey&) {
                           return Served{package, SigningKey().sign(package)};
                       },
                       noChange},
        UnverifiedCase{"signature with a line feed after it",
                       [](const std::string& package, const SigningKey& key) {
                           return Served{package, key.sign(package) + "\n"};
                       },
                       noChange},
        UnverifiedCase{"an error page in place of the package",
                       [](const std::string& package, const SigningKey& key) {
                           // The signature is the genuine one for the real package, so only the
                           // replaced body can cause the refusal.
                           return Served{"<html>503</html>", key.sign(package)};
                       },
                       noChange},
        UnverifiedCase{"no key built in",
                       [](const std::string& package, const SigningKey& key) {
                           // Package and signature belong together here and in the next case; the
                           // configured key alone is at fault.
                           return Served{package, key.sign(package)};
                       },
                       noKey},
        UnverifiedCase{"malformed key built in",
                       [](const std::string& package, const SigningKey& key) {
                           return Served{package, key.sign(package)};
                       },
                       malformedKey}),
    [](const testing::TestParamInfo<UnverifiedCase>& info) {
        // GoogleTest allows only letters, digits and underscores in a name, so "missing signature"
        // becomes "missing_signature". The descriptions must still differ after that change.
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST_F(SetupKextsTest, KeyThatCannotVerifyIsReportedOnceAndNoSignatureIsFetched)
{
    makeApp([](Config& config) { config.packagePublicKey = ""; });
    const std::string package = driverPackage();
    servePackage(package, key_.sign(package));

    app().setupKexts();

    // Without a usable key a signature could not be checked, so asking for it would serve no
    // purpose.
    EXPECT_TRUE(provider_.requestsFor(kSignaturePath).empty());
    int reports = 0;
    // Each comparison adds 1 for a matching line and 0 for any other, which counts the reports and
    // so catches a repeated one.
    for (const std::string& line : app_->platform.log.lines())
        reports += line.find("No valid driver package key") != std::string::npos;
    EXPECT_EQ(reports, 1);
}

TEST_F(SetupKextsTest, KeyOfSmallOrderIsRefusedAndItsForgeryIsNeitherStoredNorExtracted)
{
    // The identity point as the key: under it the signature R = identity,
    // S = 0 would hold for every package.
    makeApp([](Config& config) { config.packagePublicKey = "01" + std::string(62, '0'); });
    // Decodes 64 digits to the 32 bytes of R and appends 32 zero bytes for S, which gives a
    // signature of the proper 64 bytes.
    const std::string forged = fromHex("01" + std::string(62, '0')) + std::string(32, '\0');
    servePackage(driverPackage(), forged);

    app().setupKexts();

    EXPECT_EQ(supportFolderContents(), std::vector<std::string>());
    int reports = 0;
    // Compares the whole line, unlike the test above, because the reason must name the small order
    // and not just say that the key is invalid.
    for (const std::string& line : app_->platform.log.lines())
        reports += line == "No valid driver package key is built in: it is a point of small order, which would "
                           "accept forged signatures; the driver package cannot be verified";
    EXPECT_EQ(reports, 1);
}

TEST_F(SetupKextsTest, EveryHostBecomesAnItemAndTheDefaultServerStaysShown)
{
    makeApp();
    // The part after the comma is the host. The list has a repeated host and a line with an empty
    // one, and both must still give an item, so that four lines make four items.
    provider_.setReply(TestProvider::kServerListPath, "First,twice.example\nSecond,twice.example\n,\nThird,other\n");
    // An item from before the launch shows that the list is replaced and not added to.
    app().serverSelect()->addItemWithObjectValue("left from before");

    app_->launch();

    EXPECT_EQ(app().serverSelect()->items(), (std::vector<std::string>{"twice.example", "twice.example", "", "other"}));
    EXPECT_EQ(app().serverSelect()->stringValue(), app_->config.defaultServer());
}

}  // namespace
}  // namespace tunnelry::test
