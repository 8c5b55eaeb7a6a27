/*
 * Turns untrusted file names into ones fit to store and to place in a response header.
 * clean_upload_name strips the path, repairs the encoding, drops control characters and limits the
 * length; content_disposition runs it again, removes bidirectional controls and writes the name in
 * two encodings.
 */
#include "backend/file_names.h"

#include "backend/text.h"
#include "platform/text/ascii.h"

namespace backend {

namespace {

// U+200E, U+200F, U+202A..U+202E, U+2066..U+2069 in UTF-8.
bool bidi_control_at(std::string_view s, std::size_t i) {
    // Needs i <= s.size(), or the subtraction would wrap.
    if (s.size() - i < 3 || static_cast<unsigned char>(s[i]) != 0xE2) return false;
    auto b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
    if (b1 == 0x80) return b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE);
    if (b1 == 0x81) return b2 >= 0xA6 && b2 <= 0xA9;
    return false;
}

std::string without_bidi(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (bidi_control_at(s, i)) {
            // The loop's own increment skips the third byte.
            i += 2;
            continue;
        }
        out += s[i];
    }
    return out;
}

}  // namespace

std::string clean_upload_name(std::string_view raw) {
    std::size_t cut = raw.find_last_of("/\\");
    if (cut != std::string_view::npos) raw.remove_prefix(cut + 1);
    std::string valid = text::to_valid_utf8(raw);
    std::string out;
    for (unsigned char c : valid)
        if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
    std::string_view t = text::trim(out);
    out = std::string(t);
    if (out.size() > kMaxNameBytes) {
        // out[n] is the first byte dropped. If it continues a character, the cut moves back to
        // that character's start: 254 ASCII letters and a two-byte letter are cut to 254 bytes.
        std::size_t n = kMaxNameBytes;
        while (n > 0 && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;  // keep whole characters
        out.resize(n);
    }
    if (out.empty() || out == "." || out == "..") return "upload";
    return out;
}

std::string content_disposition(std::string_view kind, std::string_view name) {
    std::string clean = without_bidi(clean_upload_name(name));
    std::string ascii, encoded;
    for (unsigned char c : clean) {
        // Quotes and backslashes would break the quoted string. Replacement is per byte, so "é"
        // becomes "__" here and two escapes in filename*.
        bool plain = c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '%' && c != ';';
        ascii += plain ? static_cast<char>(c) : '_';
        bool attr = platform::text::is_alnum(c) ||
                    std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
        if (attr) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            platform::text::append_hex(encoded, c, 2, true);
        }
    }
    std::string out(kind);
    out += "; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
    return out;
}

}  // namespace backend
