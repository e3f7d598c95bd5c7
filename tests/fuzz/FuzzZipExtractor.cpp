// The ZIP extractor on whatever archive the network brings: each input is
// extracted into a fresh folder, and nothing may land outside it, nor may
// the extraction pass its limits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "driver/ZipExtractor.h"

namespace fs = std::filesystem;

namespace {

// Small limits, so that each input is quick and passing them is easy to hit.
constexpr tunnelry::ZipLimits kLimits{
    .maxTotalBytes = 1 << 20,
    .maxEntries = 64,
    .maxExpansionRatio = 100,
    .ratioFreeBytes = 64 << 10,
    .maxNestingDepth = 2,
};

const fs::path& workFolder()
{
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "tunnelry-fuzz-zip-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return fs::path(pattern);
    }();
    return folder;
}

void fail(const char* what, const fs::path& path)
{
    std::fprintf(stderr, "%s: %s\n", what, path.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // work/archive.zip beside work/out/, the destination; work/ must hold
    // nothing else afterwards.
    const fs::path work = workFolder() / "run";
    fs::remove_all(work);
    fs::create_directories(work / "out");
    const fs::path archive = work / "archive.zip";
    std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));

    tunnelry::extractZip(archive.string(), (work / "out").string(), kLimits);

    for (const auto& entry : fs::directory_iterator(work))
        if (entry.path() != archive && entry.path() != work / "out")
            fail("outside the destination", entry.path());
    std::uintmax_t bytes = 0;
    std::uintmax_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(work / "out")) {
        if (entry.is_symlink())
            fail("a link", entry.path());
        if (entry.is_regular_file()) {
            ++files;
            bytes += entry.file_size();
        } else if (!entry.is_directory()) {
            fail("neither file nor folder", entry.path());
        }
    }
    if (bytes > kLimits.maxTotalBytes)
        fail("more bytes than the limit", work / "out");
    if (files > kLimits.maxEntries)
        fail("more files than entries allowed", work / "out");
    fs::remove_all(work);
    return 0;
}
