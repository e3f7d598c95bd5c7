// Cutting a byte stream from a peer into lines with a bound: at most one
// bounded line is held between reads, and a line longer than the bound is
// dropped whole, up to its line feed, so that a peer that never ends a line
// costs nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tunnelry::posix {

class BoundedLineReader {
public:
    explicit BoundedLineReader(std::size_t longest) : longest_(longest) {}

    // The lines that bytes completed, without their "\r\n" or "\n".
    std::vector<std::string> take(std::string_view bytes);

private:
    std::size_t longest_;
    std::string partial_;
    bool dropping_ = false;
};

}  // namespace tunnelry::posix
