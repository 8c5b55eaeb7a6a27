#include "platform/template/escape/escapers.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/template/escape/byte_classes.h"
#include "platform/template/escape/transition.h"
#include "platform/text/ascii.h"
#include "platform/text/utf8.h"
#include "platform/url/escape.h"

namespace platform::tmpl::escape {

namespace {

// Replacements for ASCII bytes; an empty entry keeps the byte.
using Table = std::array<std::string_view, 128>;

// The longest text escaped with masked stores, in a buffer on the stack.
constexpr std::size_t kWideWords = 64;

// What each byte is written as, the byte itself when the table keeps it,
// as one word of at most eight bytes: text is escaped with a store per
// byte and no branch.
struct Words {
    std::array<std::uint64_t, 256> word{};
    // How many bytes of the word count; a store writes all eight, and the next store overwrites
    // the surplus.
    std::array<std::uint8_t, 256> size{};
    ByteClasses replaced;

    Words() = default;
    explicit Words(const Table& t) {
        // Bytes past ASCII have no table entry and count as kept, so UTF-8 sequences pass through
        // unchanged.
        std::array<bool, 256> kept{};
        for (std::size_t b = 0; b < word.size(); ++b) {
            const char c = static_cast<char>(b);
            kept[b] = b >= t.size() || t[b].empty();
            const std::string_view rep = kept[b] ? std::string_view(&c, 1) : t[b];
            // The replacement must fit in eight bytes, or this copy would run into the next byte's
            // word. The longest one in the two HTML tables has five, such as "&#34;".
            std::memcpy(&word[b], rep.data(), rep.size());
            size[b] = static_cast<std::uint8_t>(rep.size());
        }
        replaced = ByteClasses(kept);
    }
};

// The views in the tables point at string literals, so copying a table is cheap and nothing in it
// can dangle. Tables derived from another are copied after the source is filled in; an entry added
// to the source below the copy would not reach them.
struct Tables {
    Table html{}, html_norm{}, nospace{}, nospace_norm{}, js_str{}, js_str_norm{}, js_regexp{}, css{};
    Words html_words, html_norm_words;

    Tables() {
        html[0] = "\xEF\xBF\xBD";
        html['"'] = "&#34;";
        html['&'] = "&amp;";
        html['\''] = "&#39;";
        html['+'] = "&#43;";
        html['<'] = "&lt;";
        html['>'] = "&gt;";
        html_norm = html;
        // With '&' kept, text that is already HTML keeps its character references: "&lt;" stays as
        // it is instead of becoming "&amp;lt;".
        html_norm['&'] = {};

        // Without quotes, blanks, '=' and '`' matter too, so they are replaced on top of the HTML
        // set.
        nospace = html;
        nospace[0] = "&#xfffd;";
        nospace['\t'] = "&#9;";
        nospace['\n'] = "&#10;";
        nospace['\v'] = "&#11;";
        nospace['\f'] = "&#12;";
        nospace['\r'] = "&#13;";
        nospace[' '] = "&#32;";
        nospace['='] = "&#61;";
        nospace['`'] = "&#96;";
        nospace_norm = nospace;
        nospace_norm['&'] = {};

        static constexpr std::array<std::string_view, 32> kControls = {
            "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
            "\\u0008", "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
            "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
            "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
        for (std::size_t i = 0; i < kControls.size(); ++i) js_str[i] = kControls[i];
        js_str['"'] = "\\u0022";
        js_str['&'] = "\\u0026";
        js_str['\''] = "\\u0027";
        js_str['+'] = "\\u002b";
        js_str['/'] = "\\/";
        js_str['<'] = "\\u003c";
        js_str['>'] = "\\u003e";
        js_str['\\'] = "\\\\";
        js_str['`'] = "\\u0060";
        // Content already escaped for a string keeps its escapes.
        js_str_norm = js_str;
        js_str_norm['\\'] = {};

        js_regexp = js_str;
        js_regexp['`'] = {};
        js_regexp['$'] = "\\$";
        js_regexp['('] = "\\(";
        js_regexp[')'] = "\\)";
        js_regexp['*'] = "\\*";
        js_regexp['-'] = "\\-";
        js_regexp['.'] = "\\.";
        js_regexp['?'] = "\\?";
        js_regexp['['] = "\\[";
        js_regexp[']'] = "\\]";
        js_regexp['^'] = "\\^";
        js_regexp['{'] = "\\{";
        js_regexp['|'] = "\\|";
        js_regexp['}'] = "\\}";

        // These escapes have variable length and end in a hexadecimal digit, except the doubled
        // backslash; css_escape adds a space where the next character could be read as part of
        // one.
        css[0] = "\\0";
        css['\t'] = "\\9";
        css['\n'] = "\\a";
        css['\f'] = "\\c";
        css['\r'] = "\\d";
        css['"'] = "\\22";
        css['&'] = "\\26";
        css['\''] = "\\27";
        css['('] = "\\28";
        css[')'] = "\\29";
        css['+'] = "\\2b";
        css['/'] = "\\2f";
        css[':'] = "\\3a";
        css[';'] = "\\3b";
        css['<'] = "\\3c";
        css['>'] = "\\3e";
        css['\\'] = "\\\\";
        css['{'] = "\\7b";
        css['}'] = "\\7d";

        // Must come after html and html_norm are complete, because Words copies the replacement
        // bytes.
        html_words = Words(html);
        html_norm_words = Words(html_norm);
    }
};

// The local static is built on the first call, and the language makes that initialization safe
// between threads.
const Tables& tables() {
    static const Tables t;
    return t;
}

// How apply treats bytes past ASCII besides copying them.
enum class Wide {
    JsLines,       // U+2028 and U+2029 are escaped
    UnquotedAttr,  // invalid bytes and noncharacters become character references
};

// Noncharacters that an unquoted attribute value may not hold as they are.
bool is_attr_nonchar(char32_t cp) { return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp >= 0xFFF0 && cp <= 0xFFFF); }

// Appends cp as a hexadecimal reference. Digits are produced lowest first and then read backwards:
// 0xFDD0 fills buf with "0ddf" and gives "&#xfdd0;". Eight digits are enough for 32 bits, and the
// do loop writes one digit even for zero.
void append_char_ref(std::string& out, char32_t cp) {
    char buf[8];
    int n = 0;
    do {
        buf[n++] = text::kLowerHex[cp & 15];
        cp >>= 4;
    } while (cp);
    out += "&#x";
    while (n) out += buf[--n];
    out += ';';
}

#if defined(__x86_64__)
// apply_words() of a short text, thirty-two bytes at a time: the kept bytes
// between two replacements are written with one masked store.
LV_WIDE_SCAN void apply_words_wide(std::string& out, std::string_view s, const Words& t) {
    // Each input byte advances dst by at most eight, so 64 bytes need 512. The eight-byte store of
    // a replacement also stays inside, as it starts no later than offset 504.
    char buf[8 * kWideWords + 32];
    char* dst = buf;
    const char* p = s.data();
    for (std::size_t n = s.size(); n;) {
        const std::size_t k = n < 32 ? n : 32;
        const Chunk c = load_chunk(t.replaced, p, k);
        // Mask of the bits under i. The case of 32 is separate because shifting a 32-bit value by
        // 32 is undefined.
        auto below = [](std::size_t i) { return i >= 32 ? ~__mmask32{0} : (__mmask32{1} << i) - 1; };
        std::size_t from = 0;  // the chunk's first byte not written yet
        // Each pass writes the kept run before the lowest set bit, then that byte's replacement,
        // and clears the bit. The last pass, with no bit left, writes the tail and leaves. For
        // "a<b" the runs are "a" and "b", with "&lt;" between them, and dst moves by 1, 4 and 1.
        for (__mmask32 left = c.changed;; left &= left - 1) {
            const std::size_t to = left ? static_cast<std::size_t>(__builtin_ctz(left)) : k;
            const __mmask32 run = c.in & ~below(from) & below(to);
            // Byte i of the chunk lands at dst + i - from.
            _mm256_mask_storeu_epi8(reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(dst) - from), run,
                                    c.bytes);
            dst += to - from;
            if (!left) break;
            const unsigned char b = static_cast<unsigned char>(p[to]);
            // Stores all eight bytes whatever the real size; dst then advances by the size alone,
            // so what follows covers the rest.
            std::memcpy(dst, &t.word[b], sizeof(std::uint64_t));
            dst += t.size[b];
            from = to + 1;
        }
        p += k;
        n -= k;
    }
    out.append(buf, static_cast<std::size_t>(dst - buf));
}
#endif

// apply() of a table with the bytes past ASCII copied, gathered on the
// stack and appended in large pieces.
void apply_words(std::string& out, std::string_view s, const Words& t) {
#if defined(__x86_64__)
    if (kWideScan && t.replaced.usable && s.size() <= kWideWords) return apply_words_wide(out, s, t);
#endif
    char buf[512];
    std::size_t n = 0;
    for (char c : s) {
        // Flushes once fewer than eight bytes are free, since the store below writes a full word
        // even for a one-byte character. With n at most 504 the store ends within the 512 bytes.
        if (n > sizeof buf - sizeof(std::uint64_t)) {
            out.append(buf, n);
            n = 0;
        }
        const unsigned char b = static_cast<unsigned char>(c);
        std::memcpy(buf + n, &t.word[b], sizeof(std::uint64_t));
        n += t.size[b];
    }
    out.append(buf, n);
}

// s with the table applied to ASCII bytes and the rule of wide to the rest.
void apply(std::string& out, std::string_view s, const Table& t, Wide wide) {
    // Kept bytes are not copied one by one: plain marks where the pending run starts, and it is
    // flushed before each replacement and once at the end. Whoever writes a replacement must move
    // plain past the bytes it consumed.
    std::size_t plain = 0;  // start of bytes not yet copied
    for (std::size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if (!t[b].empty()) {
                out.append(s.substr(plain, i - plain));
                out.append(t[b]);
                plain = i + 1;
            }
            ++i;
            continue;
        }
        const auto [cp, n, valid] = text::decode_rune_at(s, i);
        // A valid U+FFFD lies in the noncharacter range tested here, so it is written as
        // "&#xfffd;" just like an invalid byte.
        if (wide == Wide::UnquotedAttr && (!valid || is_attr_nonchar(cp))) {
            out.append(s.substr(plain, i - plain));
            append_char_ref(out, cp);  // an invalid byte reads as U+FFFD
            // The whole sequence of n bytes is replaced, so the pending run resumes after it.
            plain = i + n;
        } else if (wide == Wide::JsLines && valid && (cp == 0x2028 || cp == 0x2029)) {
            out.append(s.substr(plain, i - plain));
            out.append(cp == 0x2028 ? "\\u2028" : "\\u2029");
            plain = i + n;
        }
        i += n;
    }
    out.append(s.substr(plain));
}

bool is_url_unreserved(unsigned char c) { return text::is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// What a URL's structure is made of, kept as it is by the normalizer: the
// reserved characters but the quote and the parentheses, which are escaped
// so that the text can stand in a single-quoted attribute or a CSS url().
bool is_url_reserved(unsigned char c) {
    return c != 0 && std::string_view("!#$&*+,/:;=?@[]").find(static_cast<char>(c)) != std::string_view::npos;
}

// Percent-encodes what may not stand in a URL; with norm, the URL's own
// structure (reserved characters, valid %xx escapes) is kept.
void percent_encode(std::string& out, std::string_view s, bool norm, bool extra_srcset = false) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        bool keep = is_url_unreserved(c);
        if (norm && !keep) {
            if (c == '%') {
                keep = i + 2 < s.size() && text::is_hex_digit(static_cast<unsigned char>(s[i + 1])) &&
                       text::is_hex_digit(static_cast<unsigned char>(s[i + 2]));
            } else {
                keep = is_url_reserved(c) && !(extra_srcset && c == ',');
            }
        }
        if (keep)
            out += static_cast<char>(c);
        else
            url::append_escaped_byte(out, c, true);
    }
}

// Blanks count as well as digits, because CSS swallows one blank after a hexadecimal escape and a
// real one would be lost.
bool is_css_hex_follower(unsigned char c) { return text::is_hex_digit(c) || text::is_html_space(c); }

// Bytes that each escaper writes as they are, for plain text.
struct KeepTables {
    // Indexed by byte. True promises that the escaper leaves the byte alone in plain text whatever
    // surrounds it; false only means that the escaper has to look. When a table or rule changes,
    // these must not promise more than it does.
    std::array<bool, 256> html{}, nospace{}, js_str{}, url_norm{}, url_query{};

    KeepTables() {
        const Tables& t = tables();
        for (int b = 0; b < 256; ++b) {
            bool ascii = b < 0x80;
            html[b] = !ascii || t.html[b].empty();
            // Bytes past ASCII are left out because only decoding shows whether they form an
            // invalid sequence or a noncharacter.
            nospace[b] = ascii && t.nospace[b].empty();
            // 0xE2 may start U+2028 or U+2029.
            js_str[b] = (!ascii && b != 0xE2) || (ascii && t.js_str[b].empty());
            url_query[b] = ascii && is_url_unreserved(static_cast<unsigned char>(b));
            // '%' is left out because its fate depends on the two bytes after it.
            url_norm[b] = url_query[b] || (ascii && b != '%' && is_url_reserved(static_cast<unsigned char>(b)));
        }
    }
};

const KeepTables& keep_tables() {
    static const KeepTables t;
    return t;
}

}  // namespace

// The result points into a static table and stays valid. Null means that the escaper has no such
// table, not that it changes every text.
const std::array<bool, 256>* kept_bytes(StringEscaper esc) {
    const KeepTables& k = keep_tables();
    // These three can share a table because with Content::None they all use html_words; they
    // differ only for HTML content.
    if (esc == &html_escape || esc == &attr_escape || esc == &rcdata_escape) return &k.html;
    if (esc == &nospace_escape) return &k.nospace;
    if (esc == &js_str_escape) return &k.js_str;
    if (esc == &url_normalize) return &k.url_norm;
    if (esc == &url_escape) return &k.url_query;
    return nullptr;
}

// True means the escaper would append s unchanged, so it can be copied directly. False is not
// proof of a change: for kinds other than None it is returned without looking at the text, except
// for url_filter.
bool keeps_as_is(StringEscaper esc, std::string_view s, Content kind) {
    // The filter judges the text as a whole, so no byte table can stand for it; this repeats the
    // condition in url_filter and must change with it.
    if (esc == &url_filter) return kind == Content::URL || is_safe_url(s);
    if (kind != Content::None) return false;
    const std::array<bool, 256>* keep = kept_bytes(esc);
    return keep && all_kept(*keep, s);
}

void html_escape(std::string& out, std::string_view s, Content kind) {
    if (kind == Content::HTML) {
        out.append(s);
        return;
    }
    apply_words(out, s, tables().html_words);
}

// HTML content is not copied as html_escape does: its tags are still escaped, and only its
// character references survive.
void rcdata_escape(std::string& out, std::string_view s, Content kind) {
    apply_words(out, s, kind == Content::HTML ? tables().html_norm_words : tables().html_words);
}

void attr_escape(std::string& out, std::string_view s, Content kind) {
    if (kind == Content::HTML) {
        // Tags have no meaning inside an attribute value, so they are removed first; what remains
        // is escaped with '&' kept.
        apply_words(out, strip_tags(s), tables().html_norm_words);
        return;
    }
    apply_words(out, s, tables().html_words);
}

void nospace_escape(std::string& out, std::string_view s, Content kind) {
    if (kind == Content::HTML) {
        apply(out, strip_tags(s), tables().nospace_norm, Wide::UnquotedAttr);
        return;
    }
    apply(out, s, tables().nospace, Wide::UnquotedAttr);
}

void html_name_filter(std::string& out, std::string_view s, Content kind) {
    if (kind == Content::HTMLAttr) {
        out.append(s);
        return;
    }
    if (s.empty()) {
        out.append(kFilterFailsafe);
        return;
    }
    // Lowercased before the checks, so that the name looked up in attr_kind is the very name
    // written out.
    std::string name = text::to_lower(s);
    for (char c : name) {
        // Only letters and digits pass, so even "data-x" is replaced because of its hyphen.
        if (!text::is_alnum(static_cast<unsigned char>(c))) {
            out.append(kFilterFailsafe);
            return;
        }
    }
    // A name that would make its value code or a URL is not allowed.
    if (attr_kind(name) != Attr::None) {
        out.append(kFilterFailsafe);
        return;
    }
    out.append(name);
}

// Accepts a URL with no scheme or with one of three known ones. A slash before the first colon
// places that colon in a path, so "a/b:c" passes, while "javascript:x" does not. The scheme must
// match in full apart from case, so a leading blank makes it fail.
bool is_safe_url(std::string_view s) {
    std::size_t colon = s.find(':');
    if (colon == std::string_view::npos) return true;
    std::string_view scheme = s.substr(0, colon);
    if (scheme.find('/') != std::string_view::npos) return true;
    return text::equal_fold(scheme, "http") || text::equal_fold(scheme, "https") || text::equal_fold(scheme, "mailto");
}

void url_filter(std::string& out, std::string_view s, Content kind) {
    if (kind == Content::URL || is_safe_url(s)) {
        out.append(s);
        return;
    }
    out.append(kUrlFailsafe);
}

void url_normalize(std::string& out, std::string_view s, Content) { percent_encode(out, s, true); }

// Plain text is one piece of a URL, so its '/' becomes "%2f"; text that is already a URL keeps its
// structure.
void url_escape(std::string& out, std::string_view s, Content kind) { percent_encode(out, s, kind == Content::URL); }

void srcset_escape(std::string& out, std::string_view s, Content kind) {
    if (kind == Content::Srcset) {
        out.append(s);
        return;
    }
    if (kind == Content::URL) {
        // One URL: its commas would split it into candidates.
        percent_encode(out, s, true, true);
        return;
    }
    // Other text is a list: each part between commas is judged alone, so one rejected URL does not
    // cost the others.
    std::size_t start = 0;
    while (true) {
        std::size_t comma = s.find(',', start);
        std::string_view part =
            s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // One image candidate: blanks, a URL, blanks, a descriptor such as "2x".
        std::size_t b = 0;
        while (b < part.size() && text::is_html_space(static_cast<unsigned char>(part[b]))) ++b;
        std::size_t e = part.size();
        while (e > b && text::is_html_space(static_cast<unsigned char>(part[e - 1]))) --e;
        std::size_t url_end = b;
        while (url_end < e && !text::is_html_space(static_cast<unsigned char>(part[url_end]))) ++url_end;
        std::string_view url = part.substr(b, url_end - b);
        // Starts at the blank after the URL, so copying it also restores the separator. In "/a.png
        // 2x" the URL is "/a.png" and the descriptor " 2x". A blank part gives an empty URL, which
        // is accepted, and comes out unchanged.
        std::string_view descriptor = part.substr(url_end, e - url_end);
        bool ok = is_safe_url(url);
        for (char c : descriptor) {
            if (!text::is_alnum(static_cast<unsigned char>(c)) && !text::is_html_space(static_cast<unsigned char>(c)))
                ok = false;
        }
        if (ok) {
            out.append(part.substr(0, b));
            // The comma flag is not needed here, as the split has left no comma in the part.
            percent_encode(out, url, true);
            out.append(descriptor);
            out.append(part.substr(e));
        } else {
            out.append(kUrlFailsafe);
        }
        if (comma == std::string_view::npos) break;
        out += ',';
        start = comma + 1;
    }
}

void js_str_escape(std::string& out, std::string_view s, Content kind) {
    // Only the backslash differs between the two tables; quotes, '<' and line separators are
    // escaped in both.
    apply(out, s, kind == Content::JSStr ? tables().js_str_norm : tables().js_str, Wide::JsLines);
}

void js_regexp_escape(std::string& out, std::string_view s, Content) {
    if (s.empty()) {
        // An empty regexp would read as a line comment.
        out.append("(?:)");
        return;
    }
    apply(out, s, tables().js_regexp, Wide::JsLines);
}

void css_escape(std::string& out, std::string_view s, Content) {
    const Table& t = tables().css;
    std::size_t plain = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b >= 0x80 || t[b].empty()) continue;
        out.append(s.substr(plain, i - plain));
        out.append(t[b]);
        // Moved before the space is added, so the next run starts right after the replaced byte.
        plain = i + 1;
        // A hexadecimal escape needs a space before a character that would
        // read as more of it.
        if (b != '\\' && (i + 1 == s.size() || is_css_hex_follower(static_cast<unsigned char>(s[i + 1])))) out += ' ';
    }
    out.append(s.substr(plain));
}

void css_value_filter(std::string& out, std::string_view s, Content kind) {
    if (kind == Content::CSS) {
        out.append(s);
        return;
    }
    // Escapes are decoded first, so that a character or keyword spelled with them is checked in
    // its real form. The decoded text is also what gets written.
    std::string v = css_unescape(s);
    // The letters, digits and underscores of the value in lower case, with everything else
    // dropped, so that "-moz-binding" is found as "mozbinding" and blanks cannot split a keyword.
    std::string id;
    for (std::size_t i = 0; i < v.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(v[i]);
        switch (c) {
            case 0:
            case '"':
            case '\'':
            case '(':
            case ')':
            case '/':
            case ';':
            case '@':
            case '[':
            case '\\':
            case ']':
            case '`':
            case '{':
            case '}': out.append(kFilterFailsafe); return;
            case '-':
                // "--" would close an HTML comment ("-->").
                if (i > 0 && v[i - 1] == '-') {
                    out.append(kFilterFailsafe);
                    return;
                }
                break;
            default:
                if (text::is_alnum(c) || c == '_') id += text::to_lower(static_cast<char>(c));
        }
    }
    // Old browsers run code from these property values.
    if (id.find("expression") != std::string::npos || id.find("mozbinding") != std::string::npos) {
        out.append(kFilterFailsafe);
        return;
    }
    out.append(v);
}

}  // namespace platform::tmpl::escape
