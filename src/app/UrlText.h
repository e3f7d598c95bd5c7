// URL texts as the program forms them: percent-unescaping as UTF-8 and the
// check of what the platform accepts as a URL. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tunnelry {

// Every "%" followed by two hexadecimal digits becomes the byte they name;
// the result must be valid UTF-8. None when a "%" is not followed by two
// hexadecimal digits or the bytes are not UTF-8.
std::optional<std::string> percentUnescapeUtf8(std::string_view text);

// True when the text is a URL as the platform takes one: a scheme and ":",
// then only the characters RFC 3986 allows, each "%" starting an escape of
// two hexadecimal digits. A space, a control character or a byte outside
// ASCII makes it no URL.
bool isUrlText(std::string_view text);

}  // namespace tunnelry
