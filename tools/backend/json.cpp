/*
 * Writes strings as JSON literals and reads one flat object back into a map. parse_flat_object()
 * drives a Reader, whose methods share one position and move it past what they accept. A false
 * from a string or scalar ends the whole parse.
 */
#include "backend/json.h"

#include <cctype>
#include <cstdint>

#include "backend/text.h"
#include "platform/text/ascii.h"

namespace backend::json {

void append_string(std::string& out, std::string_view s) {
    std::string valid = text::to_valid_utf8(s);
    out += '"';
    // The byte must be unsigned: as a signed char, the bytes of multi-byte UTF-8 sequences would
    // be negative and pass for control characters.
    for (unsigned char c : valid) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                    out += "\\u00";
                    platform::text::append_hex(out, c, 2);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

std::string quote(std::string_view s) {
    std::string out;
    append_string(out, s);
    return out;
}

namespace {

struct Reader {
    std::string_view t;
    std::size_t i = 0;

    void space() {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    }
    // On a mismatch only white space has been consumed, so the caller can try something else at
    // the same place.
    bool eat(char c) {
        space();
        if (i < t.size() && t[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    // Needs i <= t.size(), or the subtraction wraps round.
    bool hex4(std::uint32_t& v) {
        if (t.size() - i < 4) return false;
        v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = t[i++];
            const int digit = platform::text::hex_value(static_cast<unsigned char>(c));
            if (digit < 0) return false;
            v = v << 4 | static_cast<std::uint32_t>(digit);
        }
        return true;
    }
    // Appends to `out` without clearing it, so callers pass an empty string. Raw control bytes
    // must come escaped.
    bool string(std::string& out) {
        space();
        if (i >= t.size() || t[i] != '"') return false;
        ++i;
        while (i < t.size()) {
            char c = t[i++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i >= t.size()) return false;
            char e = t[i++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t cp;
                    if (!hex4(cp)) return false;
                    // Characters above U+FFFF come as two escapes: D83D DE00 gives 0x10000 + (0x3D
                    // << 10) + 0x200 = 0x1F600.
                    if (cp >= 0xD800 && cp < 0xDC00 && t.substr(i, 2) == "\\u") {
                        std::size_t save = i;
                        i += 2;
                        std::uint32_t lo;
                        if (hex4(lo) && lo >= 0xDC00 && lo < 0xE000) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        } else {
                            i = save;
                        }
                    }
                    // A half without its partner has no UTF-8 form.
                    if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
                    text::append_utf8(out, cp);
                    break;
                }
                default: return false;
            }
        }
        return false;
    }
    // An opening brace or bracket is outside the accepted characters, so a nested value leaves an
    // empty run and fails here.
    bool scalar(std::string& out) {
        space();
        std::size_t start = i;
        while (i < t.size() &&
               (std::isalnum(static_cast<unsigned char>(t[i])) || t[i] == '-' || t[i] == '+' || t[i] == '.'))
            ++i;
        if (i == start) return false;
        out.assign(t.substr(start, i - start));
        return true;
    }
};

}  // namespace

bool parse_flat_object(std::string_view text, std::map<std::string, std::string>& out) {
    Reader r{text};
    if (!r.eat('{')) return false;
    // The empty object is taken apart from the loop, which demands a key after each comma and so
    // refuses a trailing one.
    if (!r.eat('}')) {
        do {
            std::string key, value;
            if (!r.string(key) || !r.eat(':')) return false;
            r.space();
            if (r.i < text.size() && text[r.i] == '"') {
                if (!r.string(value)) return false;
            } else if (!r.scalar(value)) {
                return false;
            }
            // A repeated key keeps its last value. Pairs stored before a later error stay in
            // `out`.
            out[key] = std::move(value);
        } while (r.eat(','));
        if (!r.eat('}')) return false;
    }
    r.space();
    return r.i == text.size();
}

}  // namespace backend::json
