// Splitting and removal.
#include "app/TextParts.h"

namespace tunnelry {

// Cuts, strips and checks text in single passes from left to right. Splitting and removal share
// one scheme: find the next match, take what lies before it, and go on just behind it. Split
// pieces are views into the caller's text, so that text must outlive them, while removal returns
// its own string.
std::vector<std::string_view> splitText(std::string_view text, std::string_view separator)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

std::string removeAllOccurrences(std::string_view text, std::string_view part)
{
    // An empty part is found at every position without moving start, so the loop below would never
    // end.
    if (part.empty())
        return std::string(text);
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    // Removing "ab" from "aabb" keeps "a", jumps to index 3 and appends "b"; the "ab" this forms
    // stays.
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, start)) {
        result.append(text.substr(start, at - start));
        start = at + part.size();
    }
    result.append(text.substr(start));
    return result;
}

bool isValidUtf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        int length;
        char32_t value;
        if (c < 0x80) {
            ++p;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            value = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            value = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            value = c & 0x07;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so a sequence cut short never leads past
        // the end.
        if (end - p < length)
            return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 41 =
            // 0xE9.
            value = (value << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        p += length;
    }
    return true;
}

}  // namespace tunnelry
