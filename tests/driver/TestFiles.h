// Whole-file reads and writes for the driver tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace tunnelry::test {

// Gives the driver tests whole-file access in binary mode, so that archives and signatures come
// back byte for byte; writeFile creates missing parent folders.
inline void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // The flush brings out errors that the stream's destructor would swallow, a failed open
    // included.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

inline std::string readFile(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as an empty string, without an exception.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tunnelry::test
