/*
 * Percent-encodes and decodes the parts of a URL by a per-byte rule. should_escape says which
 * bytes a part may hold; escape asks it while writing, and unescape asks it when checking hosts
 * and zones. unescape runs twice over the text, first checking it and then decoding, so a failure
 * returns no partial text. path_escape_segment keeps a stricter set of its own.
 */
#include "platform/url/escape.h"

#include "platform/text/ascii.h"
#include "platform/text/quote.h"
#include "platform/url/chars.h"

namespace platform::url {

using text::quote;

namespace {

using text::hex_value;
using text::is_alnum;

Unescaped failure(std::string msg) { return Unescaped{std::nullopt, std::move(msg)}; }

}  // namespace

bool should_escape(unsigned char c, Part part) noexcept {
    if (is_alnum(c)) return false;
    if (part == Part::Host || part == Part::Zone) {
        // Sub-delimiters, and the brackets and quotes some hosts carry.
        if (detail::is_sub_delim(c) || detail::is_one_of(c, ":[]<>\"")) return false;
    }
    switch (c) {
        case '-':
        case '_':
        case '.':
        case '~': return false;
        case '$':
        case '&':
        case '+':
        case ',':
        case '/':
        case ':':
        case ';':
        case '=':
        case '?':
        case '@':
            // Of this group just '/', '?' and '@' get here for a host or zone; the others were let
            // through above.
            switch (part) {
                case Part::Path: return c == '?';
                case Part::PathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
                case Part::UserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
                case Part::QueryComponent: return true;
                case Part::Fragment: return false;
                case Part::Host:
                case Part::Zone: return true;
            }
            return true;
        default: break;
    }
    if (part == Part::Fragment) {
        switch (c) {
            case '!':
            case '(':
            case ')':
            case '*': return false;
            default: break;
        }
    }
    return true;
}

void append_escaped_byte(std::string& out, unsigned char c, bool lower) {
    out += '%';
    text::append_hex(out, c, 2, !lower);
}

std::string escape(std::string_view s, Part part) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        // Tested before should_escape, which would give %20. A literal '+' in a query becomes %2B,
        // so the two stay apart when decoded.
        if (c == ' ' && part == Part::QueryComponent) {
            out += '+';
        } else if (should_escape(c, part)) {
            append_escaped_byte(out, c);
        } else {
            out += char(c);
        }
    }
    return out;
}

Unescaped unescape(std::string_view s, Part part) {
    bool host = part == Part::Host || part == Part::Zone;
    // Check everything first: a failure names the first bad escape.
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        if (c == '%') {
            // Both digits must lie inside s: "%4" at the end fails, and substr clips, so the
            // message quotes "%4".
            if (i + 2 >= s.size() || hex_value(s[i + 1]) < 0 || hex_value(s[i + 2]) < 0)
                return failure("invalid URL escape " + quote(s.substr(i, 3)));
            std::string_view esc = s.substr(i, 3);
            // In a host an escape may only stand for a byte outside ASCII
            // (or be the "%25" that opens a zone).
            if (part == Part::Host && hex_value(s[i + 1]) < 8 && esc != "%25")
                return failure("invalid URL escape " + quote(esc));
            if (part == Part::Zone) {
                // The decoded byte must be one a host may hold: "%41" gives 4*16+1 = 65, 'A', and
                // passes; "%2F" gives '/' and fails.
                auto v = static_cast<unsigned char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
                if (esc != "%25" && v != ' ' && should_escape(v, Part::Host))
                    return failure("invalid URL escape " + quote(esc));
            }
            i += 3;
            continue;
        }
        // Bytes from 0x80 up pass in a host, and the other parts take literal bytes unchecked.
        if (host && c < 0x80 && should_escape(c, part))
            return failure("invalid character " + quote(s.substr(i, 1)) + " in host name");
        ++i;
    }
    std::string out;
    out.reserve(s.size());
    // The first pass proved that two hex digits follow each '%', so reading s[i + 1] and s[i + 2]
    // needs no bounds test here.
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            out += char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else if (s[i] == '+' && part == Part::QueryComponent) {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return Unescaped{std::move(out), {}};
}

std::string path_escape_segment(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        // Stricter than escape with Part::PathSegment: "a:b@c" becomes "a%3Ab%40c" here but stays
        // as it is there.
        if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            text::append_hex(out, c, 2, true);
        }
    }
    return out;
}

std::string query_escape(std::string_view s) { return escape(s, Part::QueryComponent); }

// '+' is not decoded for a path, so "a+b" stays "a+b"; query_unescape gives "a b".
Unescaped path_unescape(std::string_view s) { return unescape(s, Part::PathSegment); }

Unescaped query_unescape(std::string_view s) { return unescape(s, Part::QueryComponent); }

}  // namespace platform::url
