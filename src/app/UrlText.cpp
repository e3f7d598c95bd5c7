// Percent-unescaping and the URL check.
#include "app/UrlText.h"

#include "app/TextParts.h"

namespace tunnelry {

namespace {

// Decodes percent escapes and checks the form of a URL, with one shared test for a complete
// escape. The two public functions are independent, and sendSynchronousRequest runs them in turn,
// so the check there sees the decoded text.
bool isEscapeAt(std::string_view text, std::size_t i)
{
    // i indexes a "%" inside the text; the two digits must be inside it too.
    return text.size() - i >= 3 && hexDigitValue(text[i + 1]) >= 0 && hexDigitValue(text[i + 2]) >= 0;
}

bool isAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// unreserved / reserved of RFC 3986; "%" is handled apart.
bool isUrlCharacter(char c)
{
    if (isAlpha(c) || isDigit(c))
        return true;
    switch (c) {
    case '-': case '.': case '_': case '~':
    case ':': case '/': case '?': case '#': case '[': case ']': case '@':
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
        return true;
    default:
        return false;
    }
}

}  // namespace

std::optional<std::string> percentUnescapeUtf8(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes.push_back(text[i]);
            continue;
        }
        if (!isEscapeAt(text, i))
            return std::nullopt;
        // "%41" gives 4 * 16 + 1 = 65, the letter "A". The result is not scanned again, so "%2541"
        // ends as "%41".
        bytes.push_back(char(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2])));
        i += 2;
    }
    // Checked only once all bytes are joined, since one character may span several escapes, as in
    // "%C3%A9".
    if (!isValidUtf8(bytes))
        return std::nullopt;
    return bytes;
}

bool isUrlText(std::string_view text)
{
    const std::size_t colon = text.find(':');
    // Empty text has no colon and stops at the first test, so text[0] is read only when it exists.
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0]))
        return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    // Nothing has to follow the colon: "a:" passes.
    for (std::size_t i = colon + 1; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (!isEscapeAt(text, i))
                return false;
            // Steps over the two digits; the loop's own increment passes the "%".
            i += 2;
        } else if (!isUrlCharacter(text[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace tunnelry
