// The ZIP extractor beneath the driver package: unpacks an archive into a
// folder, and any archive found inside it into the folder that holds that one.
//
// The package comes from the network, so the extractor never writes outside
// the destination: names that are absolute or hold "..", and paths that would
// pass through a link or a file already on disk, are refused; only plain files
// and folders are made; nesting and decompressed size are bounded.
#pragma once

#include <cstdint>
#include <string>

namespace tunnelry {

struct ZipLimits {
    // Decompressed bytes over the whole extraction, inner archives included.
    std::uint64_t maxTotalBytes = 512ull << 20;
    // Entries over the whole extraction, inner archives included.
    std::uint64_t maxEntries = 10000;
    // Decompressed bytes per byte of the outermost archive file. Only checked
    // past ratioFreeBytes, so that a small, well-compressing package passes.
    std::uint64_t maxExpansionRatio = 100;
    std::uint64_t ratioFreeBytes = 1ull << 20;
    // How many archives deep inner archives are still extracted (the
    // outermost archive is depth 0).
    int maxNestingDepth = 4;
};

struct ZipExtraction {
    bool succeeded = false;
    std::string problem;  // empty on success; otherwise the first failure
};

// Extracts the archive at archivePath into the existing folder destination,
// replacing files that exist. The first failure stops the extraction and
// leaves what it had written in place.
ZipExtraction extractZip(const std::string& archivePath, const std::string& destination, const ZipLimits& limits = {});

}  // namespace tunnelry
