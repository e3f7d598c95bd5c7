// The OpenVPN configuration that root's OpenVPN runs, rebuilt from the one
// that the window lets its user edit. OpenVPN carries out every directive
// of its file with root rights, and many of them run programs, load code,
// read or write files, change its folder or root, open a control port or
// read more configuration. So the helper reads the user's text with this
// reader alone, accepts it only when every directive is a client directive
// of the list below with arguments of the shape that directive takes, and
// hands OpenVPN its own re-emission of what it accepted: one directive a
// line, words that need no quoting, inline data blocks as checked lines.
// OpenVPN never parses a byte that this reader did not understand.
//
// The only files a configuration may name are the installation's own CA
// (provider-ca.pem) and its own up and down script (tunnelry-dns), each as
// the installation names it. A directive written with a leading "--" is
// refused: OpenVPN would take it, but no configuration needs the form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tunnelry::helper {

// The files of the installation that a configuration may name.
struct OwnFiles {
    std::string_view script;  // the up and down script; empty when there is none
    std::string_view ca;      // the provider's CA file; empty when there is none
};

// One accepted directive, or one inline data block (<ca> ... </ca>).
struct Directive {
    std::string name;                    // "verb", or the block's tag: "ca"
    std::vector<std::string> arguments;  // of a directive
    bool block = false;
    std::vector<std::string> lines;  // of a block, without their line feeds

    bool operator==(const Directive&) const = default;
};

// Why a configuration is not run, and where.
struct ConfigurationRefusal {
    enum class Why {
        RootsRights,  // a directive that OpenVPN would carry out with root's rights
        NotAllowed,   // a directive, block or argument that is not on the list
        Quoted,       // quotes or a backslash outside the forms the list names
        LongLine,     // a line longer than kMaxLineBytes
        Control,      // a control character or a zero byte
        Unclosed,     // an inline block without its closing tag
    };
    Why why;
    // The directive or tag as the text writes it, when OpenVPN knows it;
    // empty for any other word, which a file that its user may not read
    // must not show.
    std::string what;
    std::size_t line;  // counted from 1

    bool operator==(const ConfigurationRefusal&) const = default;
};

// The longest line taken, without its line feed: OpenVPN reads its file in
// pieces of 256 bytes, the line feed and a closing zero included, and a
// longer line would reach it as two.
inline constexpr std::size_t kMaxLineBytes = 254;

// The directives of the text, in its order, or why it is not run.
std::variant<std::vector<Directive>, ConfigurationRefusal> readConfiguration(std::string_view text, OwnFiles own);

// The text that root's OpenVPN reads for the directives.
std::string emittedConfiguration(const std::vector<Directive>& directives);

// The one log line that says why OpenVPN is not run.
std::string refusalLine(const ConfigurationRefusal& refusal);

}  // namespace tunnelry::helper
