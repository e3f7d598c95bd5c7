// Small text operations the parsers share: splitting at a separator,
// removing every occurrence of a part, reading a hexadecimal digit. Pure
// functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tunnelry {

// The pieces between separators, as many as separators + 1: "" gives one
// empty piece, "a," gives "a" and "". The separator must not be empty.
std::vector<std::string_view> splitText(std::string_view text, std::string_view separator);

// The text with every occurrence of part removed, scanning left to right
// without looking again at what a removal joins. An empty part removes nothing.
std::string removeAllOccurrences(std::string_view text, std::string_view part);

// True when text is well-formed UTF-8: no overlong form, no surrogate,
// nothing past U+10FFFF, nothing cut short.
bool isValidUtf8(std::string_view text);

// The value of a hexadecimal digit (either letter case), -1 for any other character.
constexpr int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace tunnelry
