/*
 * Feeds JSON texts to decodeFileInfo and checks the error string it returns and, where decoding
 * should succeed, the record it fills. An empty string means success, and any other result is
 * compared as the exact message, so rewording a decoder error breaks these tests. The tables of
 * accepted and refused bodies are walked by short loops that start each case with a fresh
 * FileInfo. The last tests build their inputs in code, because they probe nesting depth and size
 * rather than spelling.
 */
#include "larkvault/larkapi/decode.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using larkvault::larkapi::decodeFileInfo;
using larkvault::larkapi::FileInfo;

// Compares all the fields the tests set, eleven in number. A field added to FileInfo has to be
// added here too, or a wrong value in it would pass unnoticed.
bool operator==(const FileInfo& a, const FileInfo& b) {
    return a.ID == b.ID && a.FileName == b.FileName && a.DateUpload == b.DateUpload &&
           a.DateLastview == b.DateLastview && a.DaysValid == b.DaysValid && a.FileSize == b.FileSize &&
           a.Views == b.Views && a.MimeType == b.MimeType && a.Description == b.Description &&
           a.MimeImage == b.MimeImage && a.Thumbnail == b.Thumbnail;
}

// Builds an expected record by letting the callback change a default one. A case names only the
// fields its body sets, and the comparison then also shows that the decoder left the others alone.
FileInfo with(const std::function<void(FileInfo&)>& set) {
    FileInfo f;
    set(f);
    return f;
}

// A body that must decode, with the whole record it must give. A want of {} says that the body
// sets nothing, as with null, an empty object or an object of unknown keys.
struct Good {
    std::string body;
    FileInfo want;
};

// Covers what is accepted: blanks around the value, integer limits, key matching, null, unknown
// keys and string repair. The refused neighbours of the integer limits, such as 65536 for
// days_valid, are in the next test.
TEST(DecodeFileInfo, FillsTheRecord) {
    const Good cases[] = {
        {R"({"id":"abc","file_name":"a.png","date_upload":1700000000,"date_last_view":-5,"days_valid":30,)"
         R"("file_size":12345,"views":7,"mime_type":"image/png","description":"d","mime_image":"/res/m.png",)"
         R"("thumbnail":"/t.png"})",
         with([](FileInfo& f) {
             // The commas chain assignments into one statement. The negative date_last_view shows
             // that dates are signed, while the counts are not.
             f.ID = "abc", f.FileName = "a.png", f.DateUpload = 1700000000, f.DateLastview = -5;
             f.DaysValid = 30, f.FileSize = 12345, f.Views = 7, f.MimeType = "image/png";
             f.Description = "d", f.MimeImage = "/res/m.png", f.Thumbnail = "/t.png";
         })},
        {"null", {}},
        {" \t\r\n null \n", {}},
        {"{}", {}},
        {R"({"success":false,"value":"not_found","message":"gone"})", {}},
        // Limits of every integer width.
        {R"({"days_valid":65535,"file_size":18446744073709551615,"views":0,)"
         R"("date_upload":-9223372036854775808,"date_last_view":9223372036854775807})",
         with([](FileInfo& f) {
             // These are the extreme values that still fit: 65535 for 16 unsigned bits, UINT64_MAX
             // for the size and both ends of the signed 64-bit range for the dates. A decoder that
             // went through double would round the 64-bit ones and fail here.
             f.DaysValid = 65535, f.FileSize = UINT64_MAX, f.DateUpload = INT64_MIN, f.DateLastview = INT64_MAX;
         })},
        {R"({"date_upload":-0})", {}},
        // Keys: exact, then without regard to case; the later duplicate wins.
        {R"({"FILE_NAME":"x","Id":"y","Days_Valid":3})",
         with([](FileInfo& f) { f.FileName = "x", f.ID = "y", f.DaysValid = 3; })},
        {R"({"id":"a","ID":"b"})", with([](FileInfo& f) { f.ID = "b"; })},
        {R"({"ID":"b","id":"a"})", with([](FileInfo& f) { f.ID = "a"; })},
        {"{\"file_\xC5\xBFize\":5}", with([](FileInfo& f) { f.FileSize = 5; })},  // U+017F folds to s
        {R"({"\u0069d":"esc"})", with([](FileInfo& f) { f.ID = "esc"; })},
        // null leaves a field as it was.
        {R"({"id":"a","id":null,"views":null})", with([](FileInfo& f) { f.ID = "a"; })},
        // Unknown keys are skipped whatever they hold.
        {R"({"x":[[{"a":[1,2,{}]}],{"b":{"c":null}}],"id":"ok","y":1e999999,"z":-0.5E-7,"w":"\ud800"})",
         with([](FileInfo& f) { f.ID = "ok"; })},
        // Escapes, surrogate pairs, lone surrogates and invalid UTF-8.
        {R"({"id":"\"\\\/\b\f\n\r\t\u00e9\u0000x"})",
         with([](FileInfo& f) { f.ID = std::string("\"\\/\b\f\n\r\t\xC3\xA9\0x", 12); })},
        {R"({"id":"\ud83d\ude00"})", with([](FileInfo& f) { f.ID = "\xF0\x9F\x98\x80"; })},
        {R"({"id":"\ud800"})", with([](FileInfo& f) { f.ID = "\xEF\xBF\xBD"; })},
        {R"({"id":"\ud800\u0041"})", with([](FileInfo& f) {
             // The literal is split in two because a hex escape takes every hex digit that
             // follows. Written together, \xBD and A would be read as the single escape \xBDA.
             f.ID =
                 "\xEF\xBF\xBD"
                 "A";
         })},
        {R"({"id":"\udc00\udc00"})", with([](FileInfo& f) { f.ID = "\xEF\xBF\xBD\xEF\xBF\xBD"; })},
        {R"({"id":"\ud800\ud83d\ude00"})", with([](FileInfo& f) { f.ID = "\xEF\xBF\xBD\xF0\x9F\x98\x80"; })},
        {"{\"id\":\"\xE2\x82\xAC\"}", with([](FileInfo& f) { f.ID = "\xE2\x82\xAC"; })},
        // Each byte that starts no valid sequence becomes one U+FFFD.
        {"{\"id\":\"\xFF\xFE\"}", with([](FileInfo& f) { f.ID = "\xEF\xBF\xBD\xEF\xBF\xBD"; })},
        {"{\"id\":\"\xE2\x82\"}", with([](FileInfo& f) { f.ID = "\xEF\xBF\xBD\xEF\xBF\xBD"; })},
        {"{\"id\":\"\xED\xA0\x80\"}", with([](FileInfo& f) { f.ID = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"; })},
        {"{\"id\":\"\xC0\xAF\"}", with([](FileInfo& f) { f.ID = "\xEF\xBF\xBD\xEF\xBF\xBD"; })},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that no field set by one case can leak into the next. Null
        // and unknown keys leave fields as they were, so a reused record would hide mistakes.
        FileInfo got;
        EXPECT_EQ(decodeFileInfo(c.body, got), "") << c.body;
        // The comparison is written out inside EXPECT_TRUE because the operator above sits in this
        // unnamed namespace, where the templates behind EXPECT_EQ would not look it up. The body
        // and the id are printed by hand to make up for the lost detail.
        EXPECT_TRUE(got == c.want) << c.body << " -> id=" << got.ID;
    }
}

// A body that must be refused, with the full error text. Both tables of failures use it.
struct Bad {
    std::string body;
    std::string error;
};

// Valid JSON of the wrong type or range. The message gives the field's own key, not the spelling
// in the body, so MIME_TYPE is reported as mime_type. A number refused by an integer field is
// quoted as it was written, as in 12.0 or 1e3, but one refused by a string field is only called a
// number.
TEST(DecodeFileInfo, NamesTheFirstMismatch) {
    const Bad cases[] = {
        {R"({"days_valid":65536})",
         "json: cannot unmarshal number 65536 into struct field FileInfo.days_valid of type uint16"},
        {R"({"days_valid":-1})",
         "json: cannot unmarshal number -1 into struct field FileInfo.days_valid of type uint16"},
        {R"({"id":"a","days_valid":"7","file_name":"b"})",
         "json: cannot unmarshal string into struct field FileInfo.days_valid of type uint16"},
        {R"({"days_valid":true})", "json: cannot unmarshal bool into struct field FileInfo.days_valid of type uint16"},
        {R"({"views":12.0})", "json: cannot unmarshal number 12.0 into struct field FileInfo.views of type uint64"},
        {R"({"views":1e3})", "json: cannot unmarshal number 1e3 into struct field FileInfo.views of type uint64"},
        {R"({"views":-0})", "json: cannot unmarshal number -0 into struct field FileInfo.views of type uint64"},
        {R"({"file_size":18446744073709551616})",
         "json: cannot unmarshal number 18446744073709551616 into struct field FileInfo.file_size of type uint64"},
        {R"({"date_upload":9223372036854775808})",
         "json: cannot unmarshal number 9223372036854775808 into struct field FileInfo.date_upload of type int64"},
        {R"({"date_upload":-9223372036854775809})",
         "json: cannot unmarshal number -9223372036854775809 into struct field FileInfo.date_upload of type int64"},
        {R"({"id":12})", "json: cannot unmarshal number into struct field FileInfo.id of type string"},
        {R"({"id":false})", "json: cannot unmarshal bool into struct field FileInfo.id of type string"},
        {R"({"MIME_TYPE":{"a":1}})",
         "json: cannot unmarshal object into struct field FileInfo.mime_type of type string"},
        {R"({"description":[1,{"x":"y"}]})",
         "json: cannot unmarshal array into struct field FileInfo.description of type string"},
        // The first mismatch is named, later ones are not.
        {R"({"days_valid":"7","views":1.5})",
         "json: cannot unmarshal string into struct field FileInfo.days_valid of type uint16"},
        // The top level must be an object or null.
        {"[1]", "json: cannot unmarshal array into value of type larkapi.FileInfo"},
        {R"("s")", "json: cannot unmarshal string into value of type larkapi.FileInfo"},
        {"12", "json: cannot unmarshal number into value of type larkapi.FileInfo"},
        {"true", "json: cannot unmarshal bool into value of type larkapi.FileInfo"},
    };
    for (const auto& c : cases) {
        FileInfo got;
        // Only the message is checked. What the record holds after a failure is left open, so
        // these tests promise callers nothing about it.
        EXPECT_EQ(decodeFileInfo(c.body, got), c.error) << c.body;
    }
}

// Syntax is judged over the whole body before any type error counts. In {"days_valid":"7" x} the
// string is already a mismatch for a uint16, yet the x after it is what gets reported. Likewise
// {"id":1 is an unexpected end, not a number refused by a string field.
TEST(DecodeFileInfo, ReportsSyntaxErrorsBeforeMismatches) {
    const Bad cases[] = {
        {"", "unexpected end of JSON input"},
        {"   ", "unexpected end of JSON input"},
        {"{", "unexpected end of JSON input"},
        {R"({"a")", "unexpected end of JSON input"},
        {R"({"a":)", "unexpected end of JSON input"},
        {R"({"a":"x)", "unexpected end of JSON input"},
        {R"({"id":1)", "unexpected end of JSON input"},
        {"<html><body>502 Bad Gateway</body></html>", "invalid character '<' looking for beginning of value"},
        {R"({"id":"a"} x)", "invalid character 'x' after top-level value"},
        {"{} {}", "invalid character '{' after top-level value"},
        {"01", "invalid character '1' after top-level value"},
        // A syntax error anywhere outweighs an earlier mismatch.
        {R"({"days_valid":"7" x})", "invalid character 'x' after object key:value pair"},
        {R"({"days_valid":"7","x":[1 2]})", "invalid character '2' after array element"},
        {"{\"id\":\"a\n\"}", "invalid character '\\n' in string literal"},
        {R"({"id":"\x"})", "invalid character 'x' in string escape code"},
        {R"({"id":"\u12g4"})", "invalid character 'g' in \\u hexadecimal character escape"},
        {R"({"a":-x})", "invalid character 'x' in numeric literal"},
        {R"({"a":1.x})", "invalid character 'x' after decimal point in numeric literal"},
        {R"({"a":1e+x})", "invalid character 'x' in exponent of numeric literal"},
        {R"({"a":01})", "invalid character '1' after object key:value pair"},
        {R"({"a":tru})", "invalid character '}' in literal true (expecting 'e')"},
        {R"({"a":nulx})", "invalid character 'x' in literal null (expecting 'l')"},
        {R"({"a":fxlse})", "invalid character 'x' in literal false (expecting 'a')"},
        {"{,}", "invalid character ',' looking for beginning of object key string"},
        {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
        {R"({"a" 1})", "invalid character '1' after object key"},
        {R"({"a":[1,]})", "invalid character ']' looking for beginning of value"},
        // At the end of input an unfinished token meets a virtual space.
        {"-", "invalid character ' ' in numeric literal"},
        {"1.", "invalid character ' ' after decimal point in numeric literal"},
        {R"({"a":"x\)", "invalid character ' ' in string escape code"},
        {R"({"a":"\u12)", "invalid character ' ' in \\u hexadecimal character escape"},
        // Bytes are quoted as the code point of the same value.
        {"\xFF", "invalid character '\xC3\xBF' looking for beginning of value"},
        {"\xEF\xBB\xBF{}", "invalid character '\xC3\xAF' looking for beginning of value"},
        {"\x80", "invalid character '\\u0080' looking for beginning of value"},
        {"\x7F", "invalid character '\\x7f' looking for beginning of value"},
        {std::string("{}\0", 3), "invalid character '\\x00' after top-level value"},
        {"'", "invalid character '\\'' looking for beginning of value"},
    };
    for (const auto& c : cases) {
        FileInfo got;
        // The body is added to the failure text because many cases share the same message and
        // could not be told apart by it.
        EXPECT_EQ(decodeFileInfo(c.body, got), c.error) << c.body;
    }
}

// The limit is 10000 open containers, and both sides of it are tested, so a change of one in the
// count shows up.
TEST(DecodeFileInfo, BoundsNestingWithoutRecursion) {
    // The outer object counts as one level, hence depth - 1 brackets. For depth 3 the text is
    // {"x":[[]],"id":"deep"}. The depth must be at least 2, since with 1 the key x would have no
    // value.
    auto nested = [](int depth) {
        return R"({"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + R"(,"id":"deep"})";
    };
    FileInfo ok;
    EXPECT_EQ(decodeFileInfo(nested(10000), ok), "");
    // The id comes after the nested value, so it is filled only if skipping that value ended at
    // exactly its last closing bracket.
    EXPECT_EQ(ok.ID, "deep");
    FileInfo tooDeep;
    // One object and 10000 arrays: the last opening bracket is the one too many.
    EXPECT_EQ(decodeFileInfo(nested(10001), tooDeep), "invalid character '[' exceeded max depth");
    // Far beyond the limit, and unterminated: still one error, no crash.
    FileInfo huge;
    // There are 1048576 opening brackets and no closing one. The depth error must come first,
    // because the limit is passed long before the input runs out.
    EXPECT_EQ(decodeFileInfo(std::string(1 << 20, '['), huge), "invalid character '[' exceeded max depth");
}

// Long tokens must neither overflow a fixed buffer nor be cut short. Under unknown keys they are
// skipped, and under known ones they are stored or quoted whole.
TEST(DecodeFileInfo, TakesHugeNumbersAndStrings) {
    const std::string digits(5000, '7');
    FileInfo f;
    // The key y combines a sign, a fraction and an exponent, each with 5000 digits. Neither x nor
    // y fits a built-in number type, so success means that skipped numbers are checked for form
    // and not for range.
    EXPECT_EQ(
        decodeFileInfo(R"({"x":)" + digits + R"(,"y":-)" + digits + "." + digits + "e-" + digits + R"(,"views":3})", f),
        "");
    // Shows that decoding went on to the key after the two long numbers.
    EXPECT_EQ(f.Views, 3u);
    FileInfo g;
    // The same digits under a known integer key are a mismatch, and the message repeats all 5000
    // of them.
    EXPECT_EQ(decodeFileInfo(R"({"views":)" + digits + "}", g),
              "json: cannot unmarshal number " + digits + " into struct field FileInfo.views of type uint64");
    // 8 MiB of text. The decoder sets no size bound of its own that this would meet.
    const std::string big(8 << 20, 'a');
    FileInfo h;
    EXPECT_EQ(decodeFileInfo(R"({"description":")" + big + R"("})", h), "");
    // Sizes are compared instead of contents, so a failure does not print megabytes.
    EXPECT_EQ(h.Description.size(), big.size());
}

}  // namespace
