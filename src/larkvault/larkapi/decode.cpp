/*
 * Fills a FileInfo from JSON text in one forward pass, with a Decoder that lives for a single
 * call. Control goes from the top-level value to the object's keys, and from a matched key to the
 * code that stores its value. The bool results report syntax only: false stops the scan with the
 * error held by the scanner. A value of the wrong type is noted in mismatch_ and scanning goes on,
 * so that a later syntax error can still take precedence.
 */
#include "larkvault/larkapi/decode.h"

#include <cstdint>

#include "platform/json/scanner.h"
#include "platform/text/ascii.h"
#include "platform/text/utf8.h"

namespace larkvault::larkapi {
namespace {

// Used when a field is at fault, as in "FileInfo.days_valid"; the top-level message uses
// kFileInfoTypeName instead.
constexpr std::string_view kStructName = "FileInfo";

// ASCII letters and the two non-ASCII runes that fold onto ASCII letters of
// our keys (long s, Kelvin sign) compare without regard to case.
bool foldEquals(std::string_view key, std::string_view field) {
    // Two indexes are needed because a folded rune takes several bytes in the key but stands for
    // one letter of the field. With a long s at the end of "views", i moves from 4 to 6 while j
    // moves from 4 to 5.
    std::size_t i = 0, j = 0;
    while (i < key.size()) {
        if (j >= field.size()) return false;
        char want = field[j];  // lower-case ASCII
        if (static_cast<unsigned char>(key[i]) < 0x80) {
            if (platform::text::to_lower(key[i]) != want) return false;
            ++i;
        } else {
            const auto [r, n] = platform::text::decode_rune(key.substr(i));
            if (!((r == 0x017F && want == 's') || (r == 0x212A && want == 'k'))) return false;
            i += static_cast<std::size_t>(n);
        }
        ++j;
    }
    // Rejects a key that is only a prefix, such as "view" against "views".
    return j == field.size();
}

// The exact pass covers the whole table before folding is tried, so an exact key wins wherever it
// stands. "File_Name" is found in the second pass. A null result makes record() skip the value.
const FileInfoField* matchField(std::string_view key) {
    for (const auto& f : kFileInfoFields)
        if (f.key == key) return &f;
    for (const auto& f : kFileInfoFields)
        if (foldEquals(key, f.key)) return &f;
    return nullptr;
}

// The mapping of one document onto the record: the top-level object's known
// keys fill their fields, the scanner checks and skips everything else.
class Decoder {
public:
    Decoder(std::string_view body, FileInfo& out) : s_(body), out_(out) {}

    // Hands out the error by moving it from the decoder, so it is meant to be called once. An
    // empty mismatch_ after a full scan is the success result.
    std::string run() {
        if (!topLevel()) return std::move(s_.error());
        return std::move(mismatch_);
    }

private:
    platform::json::Scanner s_;
    FileInfo& out_;
    std::string mismatch_;

    // Keeps the first mismatch and ignores later ones. A null field means the document itself has
    // the wrong type. A full message reads "json: cannot unmarshal number 70000 into struct field
    // FileInfo.days_valid of type uint16".
    void mismatch(std::string_view value, const FileInfoField* field) {
        if (!mismatch_.empty()) return;
        mismatch_ = "json: cannot unmarshal ";
        mismatch_ += value;
        if (field) {
            mismatch_ += " into struct field ";
            mismatch_ += kStructName;
            mismatch_ += '.';
            mismatch_ += field->key;
            mismatch_ += " of type ";
            mismatch_ += field->typeName;
        } else {
            mismatch_ += " into value of type ";
            mismatch_ += kFileInfoTypeName;
        }
    }

    bool topLevel() {
        s_.skip_space();
        if (s_.at_end()) return s_.unexpected_end();
        switch (s_.peek()) {
            case '{':
                if (!record()) return false;
                break;
            case 'n':
                // A top-level null is accepted and leaves the record as it was.
                if (!s_.literal("null")) return false;
                break;
            default: {
                const char* kind = platform::json::Scanner::value_kind(s_.peek());
                if (!kind) return s_.bad_char("looking for beginning of value");
                mismatch(kind, nullptr);
                // The value is still scanned after the mismatch, because a syntax error inside it
                // must win.
                if (!s_.skip_value()) return false;
            }
        }
        s_.skip_space();
        if (!s_.at_end()) return s_.bad_char("after top-level value");
        return true;
    }

    // The top-level object, whose keys fill the record.
    bool record() {
        if (!s_.push('{')) return false;
        s_.advance();
        s_.skip_space();
        if (s_.at_end()) return s_.unexpected_end();
        // The empty object is handled before the loop, since the loop demands a key at its start.
        // That is also why a comma directly before the closing brace is an error.
        if (s_.peek() == '}') {
            s_.advance();
            s_.pop();
            return true;
        }
        std::string key;
        for (;;) {
            if (s_.at_end()) return s_.unexpected_end();
            if (s_.peek() != '"') return s_.bad_char("looking for beginning of object key string");
            key.clear();
            if (!s_.string(&key)) return false;
            s_.skip_space();
            if (s_.at_end()) return s_.unexpected_end();
            if (s_.peek() != ':') return s_.bad_char("after object key");
            s_.advance();
            s_.skip_space();
            if (s_.at_end()) return s_.unexpected_end();
            const FileInfoField* field = matchField(key);
            // Nothing tracks keys already seen, so a repeated key stores again: views given as 1
            // and then 2 ends as 2.
            if (!(field ? fieldValue(*field) : s_.skip_value())) return false;
            s_.skip_space();
            if (s_.at_end()) return s_.unexpected_end();
            if (s_.peek() == ',') {
                s_.advance();
                s_.skip_space();
                continue;
            }
            if (s_.peek() == '}') {
                s_.advance();
                s_.pop();
                return true;
            }
            return s_.bad_char("after object key:value pair");
        }
    }

    // Returns false for broken syntax alone; a value that does not fit is recorded and yields true
    // once it has been scanned.
    bool fieldValue(const FileInfoField& f) {
        unsigned char c = s_.peek();
        if (c == '"') {
            if (f.kind != FileInfoField::Kind::Text) {
                mismatch("string", &f);
                return s_.string(nullptr);
            }
            // Decoded into a local first, so a string that breaks off leaves the field untouched.
            std::string text;
            if (!s_.string(&text)) return false;
            out_.*f.text = std::move(text);
            return true;
        }
        if (platform::json::Scanner::starts_number(c)) {
            bool integral = true;
            std::string_view lit;
            // The literal is scanned before the field's type is looked at, so a malformed number
            // is reported as a syntax error even for a text field.
            if (!s_.number(integral, lit)) return false;
            if (f.kind == FileInfoField::Kind::Text) {
                mismatch("number", &f);
                return true;
            }
            if (!integral || !storeInteger(f, lit)) mismatch("number " + std::string(lit), &f);
            return true;
        }
        if (c == 'n') return s_.literal("null");  // leaves the field as it was
        const char* kind = platform::json::Scanner::value_kind(c);
        if (!kind) return s_.bad_char("looking for beginning of value");
        mismatch(kind, &f);
        return s_.skip_value();
    }

    // A whole number in decimal that fits the field; false when it does not.
    bool storeInteger(const FileInfoField& f, std::string_view lit) {
        bool negative = !lit.empty() && lit[0] == '-';
        if (negative) lit.remove_prefix(1);
        std::uint64_t limit;
        switch (f.kind) {
            // The limit is the largest magnitude the field can hold. A negative int64 may go one
            // further, to 9223372036854775808.
            case FileInfoField::Kind::Uint16: limit = 0xFFFF; break;
            case FileInfoField::Kind::Uint64: limit = UINT64_MAX; break;
            default: limit = negative ? std::uint64_t(INT64_MAX) + 1 : std::uint64_t(INT64_MAX); break;
        }
        if (negative && f.kind != FileInfoField::Kind::Int64) return false;  // "-0" too
        std::uint64_t v = 0;
        for (char ch : lit) {
            unsigned d = ch - '0';
            // Tests for overflow before multiplying, so v never passes the limit or wraps. For
            // "65536" in a uint16, v is 6553 and d is 6; (65535 - 6) / 10 is 6552, so it is
            // refused. With a last digit of 5 the bound is 6553 and it passes.
            if (v > (limit - d) / 10) return false;
            v = v * 10 + d;
        }
        switch (f.kind) {
            case FileInfoField::Kind::Uint16: out_.*f.uint16 = static_cast<std::uint16_t>(v); break;
            case FileInfoField::Kind::Uint64: out_.*f.uint64 = v; break;
            // The negation is done in unsigned arithmetic, because the magnitude of INT64_MIN has
            // no positive int64 form.
            default: out_.*f.int64 = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v); break;
        }
        return true;
    }
};

}  // namespace

std::string decodeFileInfo(std::string_view body, FileInfo& out) { return Decoder(body, out).run(); }

}  // namespace larkvault::larkapi
