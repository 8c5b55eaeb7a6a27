/*
 * Turns HTML character references and CSS escapes into the UTF-8 text they stand for, so that
 * markup can be judged by what it means. Both public functions return a plain copy when the
 * introducing character is absent; otherwise they copy what precedes it and decode the rest in one
 * pass. Decoded output is not read again, so "&amp;lt;" becomes "&lt;" and goes no further.
 */
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "platform/template/escape/transition.h"
#include "platform/text/ascii.h"
#include "platform/text/utf8.h"

namespace platform::tmpl::escape {

namespace {

// The name stands without "&" and ";" and is matched with its case, so "Tab" is known and "tab" is
// not.
struct Entity {
    std::string_view name;
    char32_t cp;
};

// The character references that matter when reading markup: those of the
// characters with a meaning in HTML, URLs, JavaScript and CSS.
constexpr std::array<Entity, 44> kEntities = {{
    {"amp", '&'},      {"AMP", '&'},    {"lt", '<'},     {"LT", '<'},     {"gt", '>'},     {"GT", '>'},
    {"quot", '"'},     {"QUOT", '"'},   {"apos", '\''},  {"nbsp", 0xA0},  {"quest", '?'},  {"num", '#'},
    {"sol", '/'},      {"bsol", '\\'},  {"colon", ':'},  {"semi", ';'},   {"lpar", '('},   {"rpar", ')'},
    {"lsqb", '['},     {"rsqb", ']'},   {"lbrack", '['}, {"rbrack", ']'}, {"lcub", '{'},   {"rcub", '}'},
    {"lbrace", '{'},   {"rbrace", '}'}, {"equals", '='}, {"excl", '!'},   {"percnt", '%'}, {"period", '.'},
    {"comma", ','},    {"grave", '`'},  {"Hat", '^'},    {"ast", '*'},    {"midast", '*'}, {"plus", '+'},
    {"dollar", '$'},   {"verbar", '|'}, {"vert", '|'},   {"lowbar", '_'}, {"commat", '@'}, {"Tab", '\t'},
    {"NewLine", '\n'}, {"copy", 0xA9},
}};

// References that browsers also accept without the closing ";".
constexpr std::array<Entity, 10> kLegacy = {{
    {"amp", '&'},
    {"AMP", '&'},
    {"lt", '<'},
    {"LT", '<'},
    {"gt", '>'},
    {"GT", '>'},
    {"quot", '"'},
    {"QUOT", '"'},
    {"nbsp", 0xA0},
    {"copy", 0xA9},
}};

// Numeric references to C1 controls mean the windows-1252 characters.
constexpr std::array<char32_t, 32> kWin1252 = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                               0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                               0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                               0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Decodes the reference at s[i] == '&'; returns the bytes read, 0 if none.
std::size_t decode_reference(std::string_view s, std::size_t i, std::string& out) {
    // The start i stays put so that the count returned includes the "&". Nothing is appended to
    // out on the paths that return 0, which lets the caller copy the "&" as text.
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
        ++j;
        bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
        if (hex) ++j;
        std::size_t start = j;
        char32_t v = 0;
        while (j < s.size() && (hex ? text::is_hex_digit(static_cast<unsigned char>(s[j]))
                                    : text::is_digit(static_cast<unsigned char>(s[j])))) {
            // Once past the largest code point v stops growing, which keeps it from overflowing.
            // Further digits are still consumed, and the whole reference becomes one replacement
            // character below.
            if (v <= 0x10FFFF)
                v = v * (hex ? 16 : 10) + static_cast<char32_t>(text::hex_value(static_cast<unsigned char>(s[j])));
            ++j;
        }
        // "&#;" and "&#x" have no digits and are no references.
        if (j == start) return 0;
        // The ";" is optional: "&#65b" gives "A" and reads 4 bytes, leaving the "b".
        if (j < s.size() && s[j] == ';') ++j;
        // "&#128;" is 0x80, the first entry, and gives the euro sign 0x20AC.
        if (v >= 0x80 && v <= 0x9F) v = kWin1252[v - 0x80];
        if (v == 0 || v > text::kMaxRune || text::is_surrogate(v)) v = text::kRuneError;
        text::append_utf8(out, v);
        return j - i;
    }
    std::size_t k = j;
    while (k < s.size() && text::is_alnum(static_cast<unsigned char>(s[k]))) ++k;
    std::string_view name = s.substr(j, k - j);
    // With a closing ";" the whole name has to match. An unknown name falls through to the legacy
    // list, where its beginning may still count.
    if (k < s.size() && s[k] == ';') {
        for (const auto& e : kEntities) {
            if (e.name == name) {
                text::append_utf8(out, e.cp);
                return k + 1 - i;
            }
        }
    }
    // Here a name may run on into ordinary text: "&ltfoo" gives "<" and leaves "foo", and "&ampx;"
    // gives "&" and leaves "x;". The longest match wins, should one name ever begin another.
    const Entity* best = nullptr;
    for (const auto& e : kLegacy) {
        if (name.starts_with(e.name) && (!best || e.name.size() > best->name.size())) best = &e;
    }
    if (!best) return 0;
    text::append_utf8(out, best->cp);
    // The 1 is for the "&"; whatever follows the matched name is left for the caller.
    return 1 + best->name.size();
}

}  // namespace

std::string html_unescape(std::string_view s) {
    std::size_t amp = s.find('&');
    if (amp == std::string_view::npos) return std::string(s);
    std::string out(s.substr(0, amp));
    for (std::size_t i = amp; i < s.size();) {
        if (s[i] == '&') {
            // A result of 0 falls through to the copy below, so an "&" that starts no reference is
            // kept and the loop still moves on.
            if (std::size_t n = decode_reference(s, i, out); n != 0) {
                i += n;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

// In "\75 rl(" the digits give 0x75, "u", and the space that ends them is dropped, so the result
// is "url(".
std::string css_unescape(std::string_view s) {
    std::size_t bs = s.find('\\');
    if (bs == std::string_view::npos) return std::string(s);
    std::string out(s.substr(0, bs));
    for (std::size_t i = bs; i < s.size();) {
        if (s[i] != '\\') {
            out += s[i++];
            continue;
        }
        ++i;
        if (i == s.size()) break;  // a lone backslash at the end stands for nothing
        // At most six digits belong to an escape: "\000041b" is "A" followed by a plain "b". The
        // limit also keeps v within 24 bits.
        std::size_t j = i;
        while (j < s.size() && j - i < 6 && text::is_hex_digit(static_cast<unsigned char>(s[j]))) ++j;
        if (j == i) {
            // Any other escaped character stands for itself.
            const auto n = static_cast<std::size_t>(text::decode_rune(s.substr(i)).second);
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        char32_t v = 0;
        for (std::size_t k = i; k < j; ++k)
            v = v * 16 + static_cast<char32_t>(text::hex_value(static_cast<unsigned char>(s[k])));
        // Too large for a character: the last digit is not part of the escape.
        while (v > 0x10FFFF) {
            // The digit given up is read again as text: "\110000" becomes the character 0x11000
            // followed by "0". One step is enough, as six digits divided by 16 are at most
            // 0xFFFFF.
            v /= 16;
            --j;
        }
        text::append_utf8(out, v);
        i = j;
        // One white space after a hexadecimal escape ends it.
        if (i < s.size() && s.substr(i).starts_with("\r\n")) {
            // The pair counts as one white space and is tested first; the single test below would
            // take the "\r" and leave the "\n" in the text.
            i += 2;
        } else if (i < s.size() && text::is_html_space(static_cast<unsigned char>(s[i]))) {
            // A second space is content: "\41" followed by two spaces and "b" gives "A b".
            ++i;
        }
    }
    return out;
}

}  // namespace platform::tmpl::escape
