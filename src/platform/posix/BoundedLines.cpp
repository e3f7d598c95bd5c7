// Lines of a peer's byte stream, each within the bound or dropped whole.
#include "platform/posix/BoundedLines.h"

namespace tunnelry::posix {

std::vector<std::string> BoundedLineReader::take(std::string_view bytes)
{
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (!dropping_ && partial_.size() + piece.size() <= longest_)
            partial_.append(piece);
        else
            dropping_ = true;
        if (end == std::string_view::npos)
            break;
        if (!dropping_) {
            if (partial_.ends_with('\r'))
                partial_.pop_back();
            lines.push_back(std::move(partial_));
        }
        partial_.clear();
        dropping_ = false;
        bytes.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace tunnelry::posix
