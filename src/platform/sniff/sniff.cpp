/*
 * Guesses a media type from the leading bytes of some content. The input is cut to a fixed length
 * and then put through groups of checks in a fixed order: HTML tags and XML behind leading
 * whitespace, one signature table, the MP4 box rule, a second table, and last a scan for binary
 * bytes that picks between plain text and a generic binary type. The first hit decides, so the
 * order of the groups is part of the result. The checks only read views of the input and share no
 * mutable state.
 */
#include "platform/sniff/sniff.h"

#include <array>
#include <cstdint>

#include "platform/text/ascii.h"

namespace platform::sniff {
namespace {

using namespace std::string_view_literals;

// Bytes that never occur in text.
constexpr bool is_binary(unsigned char b) {
    // The gaps are deliberate: tab, line feed, form feed, carriage return and escape (0x1B) count
    // as text. So do 0x7F and above, so UTF-8 passes.
    return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// This is what keeps short tags apart: "<B" accepts "<b>" but not "<br>" or "<body>".
constexpr bool is_tag_terminator(unsigned char b) { return b == ' ' || b == '>'; }

// An HTML opening: matched after leading whitespace, letters without regard to
// case, and followed by a byte that ends a tag.
bool html_match(std::string_view data, std::string_view sig) {
    // The extra byte is the terminator read at the end, so a bare "<p" at the end of the data
    // doesn't match.
    if (data.size() < sig.size() + 1) return false;
    for (std::size_t i = 0; i < sig.size(); ++i) {
        auto s = static_cast<unsigned char>(sig[i]);
        auto d = static_cast<unsigned char>(data[i]);
        // Clearing bit 0x20 turns 'a' (0x61) into 'A' (0x41). It is done only where the signature
        // has a letter, because it would also change other bytes, such as the '1' of "<H1" (0x31
        // to 0x11).
        if (s >= 'A' && s <= 'Z') d &= 0xDF;
        if (s != d) return false;
    }
    return is_tag_terminator(static_cast<unsigned char>(data[sig.size()]));
}

// Pattern with a byte mask: (data & mask) == pattern over the pattern's length.
bool masked_match(std::string_view data, std::string_view pattern, std::string_view mask) {
    // The mask is read without a check of its own, so it must be at least as long as the pattern.
    // Where a mask byte is zero the pattern byte must be zero too, or the row can't match.
    if (data.size() < pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(mask[i])) !=
            static_cast<unsigned char>(pattern[i]))
            return false;
    }
    return true;
}

// ISO base media file: an "ftyp" box whose major brand or one of whose
// compatible brands starts with "mp4".
bool mp4_match(std::string_view data) {
    // Twelve bytes hold the box size, the "ftyp" tag and the major brand.
    if (data.size() < 12) return false;
    // The size is big-endian. Each byte is widened before the shift so that one of 0x80 or more
    // doesn't overflow a signed int.
    std::uint32_t box = (std::uint32_t(static_cast<unsigned char>(data[0])) << 24) |
                        (std::uint32_t(static_cast<unsigned char>(data[1])) << 16) |
                        (std::uint32_t(static_cast<unsigned char>(data[2])) << 8) |
                        std::uint32_t(static_cast<unsigned char>(data[3]));
    // The whole box must lie within the data given, which also keeps the reads below in bounds. A
    // size below 12 leaves no brand to look at and ends in false.
    if (data.size() < box || box % 4 != 0) return false;
    if (data.substr(4, 4) != "ftyp") return false;
    // A box of 24 bytes has brands at 8, 16 and 20. Only three bytes are compared, so "mp41" and
    // "mp42" both match.
    for (std::uint32_t off = 8; off < box; off += 4) {
        if (off == 12) continue;  // minor version, not a brand
        if (data.substr(off, 3) == "mp4") return true;
    }
    return false;
}

// Letters must be upper case here, since html_match folds only the data.
constexpr std::array kHtml = {
    "<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv,  "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv,   "<DIV"sv, "<FONT"sv,
    "<TABLE"sv,         "<A"sv,    "<STYLE"sv, "<TITLE"sv,  "<B"sv,      "<BODY"sv, "<BR"sv,  "<P"sv,
    "<!--"sv,
};

// The views point at string literals, which last for the whole program. The sv suffix keeps zero
// bytes inside a literal, where a plain C string would end at the first.
struct Masked {
    std::string_view pattern;
    std::string_view mask;  // empty: every byte must match
    std::string_view type;
};

// Signatures tried in order before the media rule; a byte-exact one has an
// empty mask.
constexpr std::array kBefore = {
    Masked{"%PDF-"sv, {}, "application/pdf"sv},
    Masked{"%!PS-Adobe-"sv, {}, "application/postscript"sv},
    Masked{"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"sv},
    Masked{"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"sv},
    Masked{"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain; charset=utf-8"sv},
    Masked{"\x00\x00\x01\x00"sv, {}, "image/x-icon"sv},
    Masked{"\x00\x00\x02\x00"sv, {}, "image/x-icon"sv},
    Masked{"BM"sv, {}, "image/bmp"sv},
    Masked{"GIF87a"sv, {}, "image/gif"sv},
    Masked{"GIF89a"sv, {}, "image/gif"sv},
    Masked{"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
           "image/webp"sv},
    Masked{"\x89PNG\r\n\x1A\n"sv, {}, "image/png"sv},
    Masked{"\xFF\xD8\xFF"sv, {}, "image/jpeg"sv},
    Masked{"FORM\x00\x00\x00\x00"
           "AIFF"sv,
           "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"sv},
    Masked{"ID3"sv, {}, "audio/mpeg"sv},
    Masked{"OggS\x00"sv, {}, "application/ogg"sv},
    Masked{"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"sv},
    Masked{"RIFF\x00\x00\x00\x00"
           "AVI "sv,
           "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"sv},
    Masked{"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"sv},
};

// Signatures tried after the media rule.
constexpr std::array kAfter = {
    Masked{"\x1A\x45\xDF\xA3"sv, {}, "video/webm"sv},
    Masked{"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
           "application/vnd.ms-fontobject"sv},
    Masked{"\x00\x01\x00\x00"sv, {}, "font/ttf"sv},
    Masked{"OTTO"sv, {}, "font/otf"sv},
    Masked{"ttcf"sv, {}, "font/collection"sv},
    Masked{"wOFF"sv, {}, "font/woff"sv},
    Masked{"wOF2"sv, {}, "font/woff2"sv},
    Masked{"\x1F\x8B\x08"sv, {}, "application/x-gzip"sv},
    Masked{"PK\x03\x04"sv, {}, "application/zip"sv},
    Masked{"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"sv},
    Masked{"Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed"sv},
    Masked{"\x00\x61\x73\x6D"sv, {}, "application/wasm"sv},
};

bool matches(std::string_view data, const Masked& m) {
    // substr stops at the end of the data, so input shorter than the pattern just compares
    // unequal.
    if (m.mask.empty()) return data.substr(0, m.pattern.size()) == m.pattern;
    return masked_match(data, m.pattern, m.mask);
}

}  // namespace

std::string detect_content_type(std::string_view data) {
    // Cutting first bounds the final scan too: a binary byte past the limit has no effect.
    if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);

    std::size_t first = 0;
    while (first < data.size() && text::is_html_space(static_cast<unsigned char>(data[first]))) ++first;
    // Only the markup checks and the last scan skip whitespace. The tables and the MP4 rule use
    // the uncut start, so a space before "%PDF-" prevents that match.
    const std::string_view trimmed = data.substr(first);

    for (auto sig : kHtml)
        if (html_match(trimmed, sig)) return "text/html; charset=utf-8";
    // Unlike the HTML tags, this is case-sensitive and needs no terminator.
    if (trimmed.substr(0, 5) == "<?xml") return "text/xml; charset=utf-8";

    // The byte order marks must be tried before the binary scan, because UTF-16 text is often full
    // of zero bytes.
    for (const auto& m : kBefore)
        if (matches(data, m)) return std::string(m.type);
    if (mp4_match(data)) return "video/mp4";
    for (const auto& m : kAfter)
        if (matches(data, m)) return std::string(m.type);

    // Empty input has nothing to scan and comes out as plain text.
    for (unsigned char b : trimmed)
        if (is_binary(b)) return "application/octet-stream";
    return "text/plain; charset=utf-8";
}

}  // namespace platform::sniff
