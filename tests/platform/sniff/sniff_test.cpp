/*
 * Feeds detect_content_type short byte samples and compares the complete type string, charset
 * included. Most of the checking is driven by one table, whose rows pair a sample with its
 * expected type and a label for failure messages. Many rows are near misses of another row, which
 * pins down where a signature stops matching and the choice falls back to plain text or to binary
 * data. A second test builds longer inputs around kSniffLen to show that bytes beyond that window
 * have no influence.
 */
#include "platform/sniff/sniff.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;
using platform::sniff::detect_content_type;

// Neighbouring rows often differ in one detail, so keep them together when changing one. "<html>"
// is HTML but "<html" is text, because the tag name must be followed by a terminating byte.
// Whitespace may come before a tag or "<?xml", yet " %PDF-1.4" with its leading space is plain
// text. In the row "mp4 box longer than data" the size byte is a space, 32, while the sample has
// only 16 bytes.
struct Case {
    const char* label;
    // A view made by an sv literal keeps its full length, so zero bytes inside a sample count; a
    // const char* would end at the first one. The octal escapes matter as well: they stop after
    // three digits, while a hex escape in "abc\013def" would swallow the "def" that follows it.
    std::string_view data;
    // Must match in full, including "; charset=utf-8" where there is one. Empty input has a type
    // too: plain text.
    const char* type;
};

// Expected types taken from the reference sniffer run on the same bytes.
const Case kCases[] = {
    {"empty", ""sv, "text/plain; charset=utf-8"},
    {"plain text", "Hello, world!\n"sv, "text/plain; charset=utf-8"},
    {"utf-8 text", "gr\303\274\303\237e"sv, "text/plain; charset=utf-8"},
    {"leading whitespace text", " \t\r\n\014plain"sv, "text/plain; charset=utf-8"},
    {"vertical tab is binary", "abc\013def"sv, "application/octet-stream"},
    {"ESC is text", "\033[0m color"sv, "text/plain; charset=utf-8"},
    {"NUL is binary", "a\000b"sv, "application/octet-stream"},
    {"0x1F is binary", "\037"sv, "application/octet-stream"},
    {"html doctype", "<!DOCTYPE html><p>"sv, "text/html; charset=utf-8"},
    {"html lower case", "<html>"sv, "text/html; charset=utf-8"},
    {"html whitespace before", "\n\t <HtMl >"sv, "text/html; charset=utf-8"},
    {"html tag not terminated", "<html"sv, "text/plain; charset=utf-8"},
    {"html longer tag name", "<htmlx>"sv, "text/plain; charset=utf-8"},
    {"html body with space", "<body onload=x>"sv, "text/html; charset=utf-8"},
    {"html p", "<p>"sv, "text/html; charset=utf-8"},
    {"html b vs br", "<br>"sv, "text/html; charset=utf-8"},
    {"html anchor", "<a href=x>"sv, "text/html; charset=utf-8"},
    {"html comment", "<!-- x -->"sv, "text/html; charset=utf-8"},
    {"html comment unterminated", "<!--x"sv, "text/plain; charset=utf-8"},
    {"html iframe", "<IFRAME>"sv, "text/html; charset=utf-8"},
    {"h1", "<h1>T</h1>"sv, "text/html; charset=utf-8"},
    {"h2 is not html", "<h2>T</h2>"sv, "text/plain; charset=utf-8"},
    {"html after VT", "\013<html>"sv, "application/octet-stream"},
    {"xml", "<?xml version=\"1.0\"?>"sv, "text/xml; charset=utf-8"},
    {"xml whitespace", "  <?xml"sv, "text/xml; charset=utf-8"},
    {"xml upper case", "<?XML"sv, "text/plain; charset=utf-8"},
    {"pdf", "%PDF-1.4\n"sv, "application/pdf"},
    {"pdf after space", " %PDF-1.4"sv, "text/plain; charset=utf-8"},
    {"postscript", "%!PS-Adobe-3.0"sv, "application/postscript"},
    {"utf-16be bom", "\376\377\000A"sv, "text/plain; charset=utf-16be"},
    {"utf-16le bom", "\377\376A\000"sv, "text/plain; charset=utf-16le"},
    {"utf-16 bom short", "\376\377"sv, "text/plain; charset=utf-8"},
    {"utf-8 bom", "\357\273\277abc"sv, "text/plain; charset=utf-8"},
    {"utf-8 bom short", "\357\273\277"sv, "text/plain; charset=utf-8"},
    {"icon", "\000\000\001\000\001\000"sv, "image/x-icon"},
    {"cursor", "\000\000\002\000\001\000"sv, "image/x-icon"},
    {"bmp", "BMxxxx"sv, "image/bmp"},
    {"gif87", "GIF87a...."sv, "image/gif"},
    {"gif89", "GIF89a...."sv, "image/gif"},
    {"webp", "RIFF\020\000\000\000WEBPVP8 "sv, "image/webp"},
    {"png", "\211PNG\r\n\032\n\000\000"sv, "image/png"},
    {"jpeg", "\377\330\377\340\000\020JFIF"sv, "image/jpeg"},
    {"aiff", "FORM\000\000\000\020AIFFCOMM"sv, "audio/aiff"},
    {"mp3 id3", "ID3\003\000\000"sv, "audio/mpeg"},
    {"ogg", "OggS\000\002"sv, "application/ogg"},
    {"midi", "MThd\000\000\000\006\000\001"sv, "audio/midi"},
    {"avi", "RIFF\000\001\000\000AVI LIST"sv, "video/avi"},
    {"wave", "RIFF$\000\000\000WAVEfmt "sv, "audio/wave"},
    {"riff unknown", "RIFF$\000\000\000ABCD"sv, "application/octet-stream"},
    {"mp4 major brand", "\000\000\000\030ftypmp42\000\000\000\000isommp42"sv, "video/mp4"},
    {"mp4 compatible brand", "\000\000\000\030ftypisom\000\000\002\000iso2mp41"sv, "video/mp4"},
    {"mp4 brand only in minor version", "\000\000\000\020ftypisommp41"sv, "application/octet-stream"},
    {"mp4 box longer than data", "\000\000\000 ftypmp42\000\000\000\000"sv, "application/octet-stream"},
    {"mp4 box size not multiple of 4", "\000\000\000\023ftypmp42\000\000\000\000isomm"sv, "application/octet-stream"},
    {"webm", "\032E\337\243\237B"sv, "video/webm"},
    {"eot",
     "\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000LP\000\000"sv,
     "application/vnd.ms-fontobject"},
    {"eot with header bytes",
     "\0224\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000LP"sv,
     "application/vnd.ms-fontobject"},
    {"ttf", "\000\001\000\000\000\020"sv, "font/ttf"},
    {"otf", "OTTO\000\020"sv, "font/otf"},
    {"ttc", "ttcf\000\001"sv, "font/collection"},
    {"woff", "wOFF\000\001"sv, "font/woff"},
    {"woff2", "wOF2\000\001"sv, "font/woff2"},
    {"gzip", "\037\213\010\000"sv, "application/x-gzip"},
    {"zip", "PK\003\004\024\000"sv, "application/zip"},
    {"rar4", "Rar!\032\007\000\317"sv, "application/x-rar-compressed"},
    {"rar5", "Rar!\032\007\001\000"sv, "application/x-rar-compressed"},
    {"wasm", "\000asm\001\000\000\000"sv, "application/wasm"},
    {"signature needs whole pattern", "GIF8"sv, "text/plain; charset=utf-8"},
    {"high bytes are text", "\200\377\376"sv, "text/plain; charset=utf-8"},
};

// A wrong row does not stop the loop, so one run reports them all, each by its label.
TEST(DetectContentType, Table) {
    for (const auto& c : kCases) {
        EXPECT_EQ(detect_content_type(c.data), c.type) << c.label;
    }
}

TEST(DetectContentType, LooksAtFirst512BytesOnly) {
    // A binary byte just past the window does not count.
    std::string text(platform::sniff::kSniffLen, 'a');
    // The text fills the window exactly, so the appended zero byte has index 512 and is ignored.
    // It is added as a char on purpose: the string literal "\0" would count as empty and append
    // nothing.
    EXPECT_EQ(detect_content_type(text + '\0'), "text/plain; charset=utf-8");
    // Now the zero byte replaces the last byte inside the window, index 511, and that alone turns
    // text into binary.
    text.back() = '\0';
    EXPECT_EQ(detect_content_type(text), "application/octet-stream");

    // A tag cut by the window has no terminating byte inside it.
    std::string padded(507, ' ');
    // With 507 spaces the tag covers indexes 507 to 512, so its ">" is the first byte outside the
    // window and "<html" is left without an end.
    EXPECT_EQ(detect_content_type(padded + "<html>"), "text/plain; charset=utf-8");
    // One space fewer moves ">" to index 511, the last byte that is looked at, and the tag is
    // complete.
    EXPECT_EQ(detect_content_type(padded.substr(1) + "<html>"), "text/html; charset=utf-8");
}

}  // namespace
