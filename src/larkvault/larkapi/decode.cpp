#include "larkvault/larkapi/decode.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/fmt/utf8.h"

namespace larkvault::larkapi {
namespace {

// Nesting deeper than this is refused as a syntax error, as the reference
// decoder does; the skipper keeps its own stack, so depth never costs the
// machine stack.
constexpr int kMaxDepth = 10000;

constexpr std::string_view kRecordType = "larkapi.FileInfo";
constexpr std::string_view kStructName = "FileInfo";

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr std::uint32_t kReplacement = 0xFFFD;

bool isPlain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// The end of the run of plain ASCII string bytes at p: eight at a time while
// none of them is a quote, a backslash, a control byte or a non-ASCII byte.
const unsigned char* skipPlain(const unsigned char* p, const unsigned char* end) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        std::uint64_t special = (w & highs) | ((w - ones * 0x20) & ~w & highs) | hasZero(w ^ (ones * '"')) |
                                hasZero(w ^ (ones * '\\'));
        if (special) break;
        p += 8;
    }
    while (p != end && isPlain(*p)) ++p;
    return p;
}

// Length of the valid UTF-8 sequence at p (at most n bytes), or 0 when the
// byte at p does not start one (overlong forms, surrogates and values above
// U+10FFFF included).
std::size_t validSequence(const unsigned char* p, std::size_t n, std::uint32_t& rune) {
    unsigned char b0 = p[0];
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (n < len || p[1] < lo || p[1] > hi) return 0;
    for (std::size_t i = 2; i < len; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    if (len == 2) rune = (b0 & 0x1F) << 6 | (p[1] & 0x3F);
    else if (len == 3) rune = (b0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    else rune = (b0 & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
    return len;
}

// A byte as the reference decoder quotes it in syntax errors: the byte taken
// as a code point, in Go-like quoted form between single quotes.
std::string quoteChar(unsigned char c) {
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    static const char* hex = "0123456789abcdef";
    std::string s = "'";
    switch (c) {
    case '\a': s += "\\a"; break;
    case '\b': s += "\\b"; break;
    case '\f': s += "\\f"; break;
    case '\n': s += "\\n"; break;
    case '\r': s += "\\r"; break;
    case '\t': s += "\\t"; break;
    case '\v': s += "\\v"; break;
    case '\\': s += "\\\\"; break;
    default:
        if (c < 0x20 || c == 0x7F) {
            s += "\\x";
            s += hex[c >> 4];
            s += hex[c & 15];
        } else if (c < 0x7F) {
            s += static_cast<char>(c);
        } else if (c <= 0xA0 || c == 0xAD) {  // C1 controls, no-break space, soft hyphen
            s += "\\u00";
            s += hex[c >> 4];
            s += hex[c & 15];
        } else {
            platform::fmt::append_utf8(s, c);
        }
    }
    s += '\'';
    return s;
}

// ASCII letters and the two non-ASCII runes that fold onto ASCII letters of
// our keys (long s, Kelvin sign) compare without regard to case.
bool foldEquals(std::string_view key, std::string_view field) {
    std::size_t i = 0, j = 0;
    auto* p = reinterpret_cast<const unsigned char*>(key.data());
    while (i < key.size()) {
        if (j >= field.size()) return false;
        unsigned char c = p[i];
        char want = field[j];  // lower-case ASCII
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
            if (c != static_cast<unsigned char>(want)) return false;
            ++i;
        } else {
            std::uint32_t r = 0;
            std::size_t n = validSequence(p + i, key.size() - i, r);
            if (n == 0) return false;
            if (!((r == 0x017F && want == 's') || (r == 0x212A && want == 'k'))) return false;
            i += n;
        }
        ++j;
    }
    return j == field.size();
}

const FileInfoField* matchField(std::string_view key) {
    for (const auto& f : fileInfoFields())
        if (f.key == key) return &f;
    for (const auto& f : fileInfoFields())
        if (foldEquals(key, f.key)) return &f;
    return nullptr;
}

class Decoder {
public:
    Decoder(std::string_view body, FileInfo& out)
        : p_(reinterpret_cast<const unsigned char*>(body.data())), end_(p_ + body.size()), out_(out) {}

    std::string run() {
        if (!topLevel()) return std::move(syntax_);
        return std::move(mismatch_);
    }

private:
    const unsigned char* p_;
    const unsigned char* end_;
    FileInfo& out_;
    std::string syntax_;
    std::string mismatch_;
    int depth_ = 0;

    bool atEnd() const { return p_ == end_; }
    void skipSpace() {
        while (p_ != end_ && isSpace(*p_)) ++p_;
    }

    bool fail(std::string text) {
        syntax_ = std::move(text);
        return false;
    }
    bool unexpectedEnd() { return fail("unexpected end of JSON input"); }
    // At the end of input the reference scanner reports the state's reaction
    // to one trailing space; states that would take a space simply ran out.
    bool badChar(std::string_view context) {
        unsigned char c = atEnd() ? ' ' : *p_;
        return fail("invalid character " + quoteChar(c) + " " + std::string(context));
    }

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
            mismatch_ += kRecordType;
        }
    }

    bool push(unsigned char c) {
        if (++depth_ > kMaxDepth) return fail("invalid character " + quoteChar(c) + " exceeded max depth");
        return true;
    }

    bool topLevel() {
        skipSpace();
        if (atEnd()) return unexpectedEnd();
        switch (*p_) {
        case '{':
            if (!record()) return false;
            break;
        case 'n':
            if (!literal("null")) return false;
            break;
        default: {
            const char* kind = valueKind(*p_);
            if (!kind) return badChar("looking for beginning of value");
            mismatch(kind, nullptr);
            if (!skipValue()) return false;
        }
        }
        skipSpace();
        if (!atEnd()) return badChar("after top-level value");
        return true;
    }

    static const char* valueKind(unsigned char c) {
        switch (c) {
        case '{': return "object";
        case '[': return "array";
        case '"': return "string";
        case 't': case 'f': return "bool";
        case 'n': return "null";
        default: return (c == '-' || isDigit(c)) ? "number" : nullptr;
        }
    }

    // The top-level object, whose keys fill the record.
    bool record() {
        if (!push('{')) return false;
        ++p_;
        skipSpace();
        if (atEnd()) return unexpectedEnd();
        if (*p_ == '}') {
            ++p_;
            --depth_;
            return true;
        }
        std::string key;
        for (;;) {
            if (atEnd()) return unexpectedEnd();
            if (*p_ != '"') return badChar("looking for beginning of object key string");
            key.clear();
            if (!string(&key)) return false;
            skipSpace();
            if (atEnd()) return unexpectedEnd();
            if (*p_ != ':') return badChar("after object key");
            ++p_;
            skipSpace();
            if (atEnd()) return unexpectedEnd();
            const FileInfoField* field = matchField(key);
            if (!(field ? fieldValue(*field) : skipValue())) return false;
            skipSpace();
            if (atEnd()) return unexpectedEnd();
            if (*p_ == ',') {
                ++p_;
                skipSpace();
                continue;
            }
            if (*p_ == '}') {
                ++p_;
                --depth_;
                return true;
            }
            return badChar("after object key:value pair");
        }
    }

    bool fieldValue(const FileInfoField& f) {
        unsigned char c = *p_;
        if (c == '"') {
            if (f.kind != FileInfoField::Kind::Text) {
                mismatch("string", &f);
                return string(nullptr);
            }
            std::string text;
            if (!string(&text)) return false;
            out_.*f.text = std::move(text);
            return true;
        }
        if (c == '-' || isDigit(c)) {
            const unsigned char* start = p_;
            bool integral = true;
            if (!number(integral)) return false;
            std::string_view lit(reinterpret_cast<const char*>(start), p_ - start);
            if (f.kind == FileInfoField::Kind::Text) {
                mismatch("number", &f);
                return true;
            }
            if (!integral || !storeInteger(f, lit)) mismatch("number " + std::string(lit), &f);
            return true;
        }
        if (c == 'n') return literal("null");  // leaves the field as it was
        const char* kind = valueKind(c);
        if (!kind) return badChar("looking for beginning of value");
        mismatch(kind, &f);
        return skipValue();
    }

    // A whole number in decimal that fits the field; false when it does not.
    bool storeInteger(const FileInfoField& f, std::string_view lit) {
        bool negative = !lit.empty() && lit[0] == '-';
        if (negative) lit.remove_prefix(1);
        std::uint64_t limit;
        switch (f.kind) {
        case FileInfoField::Kind::Uint16: limit = 0xFFFF; break;
        case FileInfoField::Kind::Uint64: limit = UINT64_MAX; break;
        default: limit = negative ? std::uint64_t(INT64_MAX) + 1 : std::uint64_t(INT64_MAX); break;
        }
        if (negative && f.kind != FileInfoField::Kind::Int64) return false;  // "-0" too
        std::uint64_t v = 0;
        for (char ch : lit) {
            unsigned d = ch - '0';
            if (v > (limit - d) / 10) return false;
            v = v * 10 + d;
        }
        switch (f.kind) {
        case FileInfoField::Kind::Uint16: out_.*f.uint16 = static_cast<std::uint16_t>(v); break;
        case FileInfoField::Kind::Uint64: out_.*f.uint64 = v; break;
        default:
            out_.*f.int64 = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
            break;
        }
        return true;
    }

    bool literal(std::string_view word) {
        ++p_;
        for (std::size_t i = 1; i < word.size(); ++i, ++p_) {
            if (atEnd() || *p_ != static_cast<unsigned char>(word[i])) {
                std::string context = "in literal ";
                context += word;
                context += " (expecting '";
                context += word[i];
                context += "')";
                return badChar(context);
            }
        }
        return true;
    }

    // A number by the JSON grammar; `integral` is cleared when it has a
    // fraction or an exponent. The value itself is not converted here.
    bool number(bool& integral) {
        if (*p_ == '-') {
            ++p_;
            if (atEnd() || !isDigit(*p_)) return badChar("in numeric literal");
        }
        if (*p_ == '0') {
            ++p_;
        } else {
            while (!atEnd() && isDigit(*p_)) ++p_;
        }
        if (!atEnd() && *p_ == '.') {
            integral = false;
            ++p_;
            if (atEnd() || !isDigit(*p_)) return badChar("after decimal point in numeric literal");
            while (!atEnd() && isDigit(*p_)) ++p_;
        }
        if (!atEnd() && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (!atEnd() && (*p_ == '+' || *p_ == '-')) ++p_;
            if (atEnd() || !isDigit(*p_)) return badChar("in exponent of numeric literal");
            while (!atEnd() && isDigit(*p_)) ++p_;
        }
        return true;
    }

    // Four hex digits after "\u" at q, or nullopt.
    std::optional<std::uint32_t> peekU4(const unsigned char* q) const {
        if (end_ - q < 6 || q[0] != '\\' || q[1] != 'u') return std::nullopt;
        std::uint32_t r = 0;
        for (int i = 2; i < 6; ++i) {
            int h = hexValue(q[i]);
            if (h < 0) return std::nullopt;
            r = r << 4 | h;
        }
        return r;
    }

    // A string at p_ (on its opening quote). With `out`, its decoded text is
    // appended: escapes resolved, invalid UTF-8 and lone surrogates as U+FFFD.
    bool string(std::string* out) {
        ++p_;
        for (;;) {
            const unsigned char* run = p_;
            p_ = skipPlain(p_, end_);
            if (out) out->append(reinterpret_cast<const char*>(run), p_ - run);
            if (atEnd()) return unexpectedEnd();
            unsigned char c = *p_;
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return badChar("in string literal");
            if (c >= 0x80) {
                std::uint32_t r = 0;
                std::size_t n = validSequence(p_, end_ - p_, r);
                if (out) {
                    if (n) out->append(reinterpret_cast<const char*>(p_), n);
                    else platform::fmt::append_utf8(*out, kReplacement);
                }
                p_ += n ? n : 1;
                continue;
            }
            // Backslash.
            ++p_;
            if (atEnd()) return badChar("in string escape code");
            char decoded;
            switch (*p_) {
            case '"': decoded = '"'; break;
            case '\\': decoded = '\\'; break;
            case '/': decoded = '/'; break;
            case 'b': decoded = '\b'; break;
            case 'f': decoded = '\f'; break;
            case 'n': decoded = '\n'; break;
            case 'r': decoded = '\r'; break;
            case 't': decoded = '\t'; break;
            case 'u': {
                std::uint32_t r = 0;
                for (int i = 0; i < 4; ++i) {
                    ++p_;
                    int h = atEnd() ? -1 : hexValue(*p_);
                    if (h < 0) return badChar("in \\u hexadecimal character escape");
                    r = r << 4 | h;
                }
                ++p_;
                if (r >= 0xD800 && r <= 0xDFFF) {
                    // A high surrogate takes a following low one as its pair;
                    // anything else leaves it alone, and the next escape is
                    // read on its own.
                    auto low = r <= 0xDBFF ? peekU4(p_) : std::nullopt;
                    if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                        r = 0x10000 + ((r - 0xD800) << 10) + (*low - 0xDC00);
                        p_ += 6;
                    } else {
                        r = kReplacement;
                    }
                }
                if (out) platform::fmt::append_utf8(*out, r);
                continue;
            }
            default:
                return badChar("in string escape code");
            }
            ++p_;
            if (out) *out += decoded;
        }
    }

    // Checks and skips any value, nested as deep as the limit allows, with a
    // stack of its own.
    bool skipValue() {
        std::vector<bool> inObject;  // one entry per open container
        for (;;) {
            skipSpace();
            if (atEnd()) return unexpectedEnd();
            unsigned char c = *p_;
            bool opened = false;
            switch (c) {
            case '{':
            case '[': {
                if (!push(c)) return false;
                ++p_;
                skipSpace();
                if (atEnd()) return unexpectedEnd();
                unsigned char close = c == '{' ? '}' : ']';
                if (*p_ == close) {
                    ++p_;
                    --depth_;
                    break;
                }
                inObject.push_back(c == '{');
                opened = true;
                if (c == '{' && !objectKey()) return false;
                break;
            }
            case '"':
                if (!string(nullptr)) return false;
                break;
            case 't':
                if (!literal("true")) return false;
                break;
            case 'f':
                if (!literal("false")) return false;
                break;
            case 'n':
                if (!literal("null")) return false;
                break;
            default: {
                if (c != '-' && !isDigit(c)) return badChar("looking for beginning of value");
                bool integral = true;
                if (!number(integral)) return false;
            }
            }
            if (opened) continue;  // read the container's first value
            // After a value: close containers or move to the next element.
            for (;;) {
                if (inObject.empty()) return true;
                skipSpace();
                if (atEnd()) return unexpectedEnd();
                bool obj = inObject.back();
                if (*p_ == ',') {
                    ++p_;
                    if (obj) {
                        skipSpace();
                        if (atEnd()) return unexpectedEnd();
                        if (!objectKey()) return false;
                    }
                    break;
                }
                if (*p_ == (obj ? '}' : ']')) {
                    ++p_;
                    --depth_;
                    inObject.pop_back();
                    continue;
                }
                return badChar(obj ? "after object key:value pair" : "after array element");
            }
        }
    }

    // A key and its colon inside a skipped object.
    bool objectKey() {
        if (*p_ != '"') return badChar("looking for beginning of object key string");
        if (!string(nullptr)) return false;
        skipSpace();
        if (atEnd()) return unexpectedEnd();
        if (*p_ != ':') return badChar("after object key");
        ++p_;
        return true;
    }
};

}  // namespace

std::string decodeFileInfo(std::string_view body, FileInfo& out) {
    return Decoder(body, out).run();
}

}  // namespace larkvault::larkapi
