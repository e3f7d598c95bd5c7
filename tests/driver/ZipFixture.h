// Writes ZIP archives for the extractor's tests with minizip's zip API.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <zip.h>

namespace tunnelry::test {

// Builds an archive in one pass: writeZip creates it at the given path, then opens, writes and
// closes one deflated member per ZipEntry, in vector order, and closes the archive last. A step
// that fails ends in a std::runtime_error.
struct ZipEntry {
    std::string name;
    std::string data;
    // Unix mode as a Unix zip tool stores it (0 leaves the attributes unset).
    std::uint32_t unixMode = 0;
};

inline void writeZip(const std::string& path, const std::vector<ZipEntry>& entries)
{
    zipFile archive = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (!archive)
        throw std::runtime_error("zipOpen failed for " + path);
    for (const ZipEntry& entry : entries) {
        zip_fileinfo info{};
        // The mode goes in the upper 16 bits of the external attributes, so 0755 becomes
        // 0x01ED0000.
        info.external_fa = static_cast<uLong>(entry.unixMode) << 16;
        // Gives 0x0314: the high byte 3 names Unix as the host, which tells a reader how to take
        // those attribute bits.
        constexpr uLong madeByUnix = 3 << 8 | 20;
        if (zipOpenNewFileInZip4(archive, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                 Z_BEST_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                 madeByUnix, 0) != ZIP_OK ||
            zipWriteInFileInZip(archive, entry.data.data(), static_cast<unsigned>(entry.data.size())) != ZIP_OK ||
            zipCloseFileInZip(archive) != ZIP_OK) {
            zipClose(archive, nullptr);
            throw std::runtime_error("cannot add " + entry.name + " to " + path);
        }
    }
    if (zipClose(archive, nullptr) != ZIP_OK)
        throw std::runtime_error("zipClose failed for " + path);
}

}  // namespace tunnelry::test
