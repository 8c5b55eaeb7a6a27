/*
 * Turns template source into a flat token vector that ends in Eof or, at the first failure, in one
 * Error token. The Lexer alternates between literal text and the inside of "{{ }}" actions, and
 * in_action_ picks the scanner for each pass. Every scanner starts at the shared cursor pos_,
 * records where its token begins with mark(), then moves the cursor and emits. Tokens view the
 * source, so it must outlive them. Trimmed white space and trim markers produce no token, though
 * their newlines still count. The two free functions at the end word tokens and characters for
 * error messages.
 */
#include "platform/template/parse/lexer.h"

#include <cstdio>

#include "platform/text/ascii.h"
#include "platform/text/quote.h"
#include "platform/text/unicode.h"
#include "platform/text/utf8.h"

namespace platform::tmpl::parse {

namespace {

constexpr std::string_view kLeft = "{{";
constexpr std::string_view kRight = "}}";

// The language's white space: no form feed or vertical tab.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
using platform::text::is_digit;
// The length of the word character at s[i]: '_' or a Unicode letter or
// decimal digit; 0 for anything else, an invalid byte and the end included.
std::size_t word_at(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    const auto u = static_cast<unsigned char>(s[i]);
    if (u < 0x80) return u == '_' || platform::text::is_alnum(u) ? 1 : 0;
    const auto [r, w] = platform::text::decode_rune(s.substr(i));
    return platform::text::is_letter_or_digit(r) ? static_cast<std::size_t>(w) : 0;
}

// Only a whole word matches, so "iff" is an Identifier. With break_ok or continue_ok unset, those
// two words are plain identifiers as well.
Tok keyword(std::string_view w, const LexOptions& o) {
    if (w == "block") return Tok::Block;
    if (w == "break") return o.break_ok ? Tok::Break : Tok::Identifier;
    if (w == "continue") return o.continue_ok ? Tok::Continue : Tok::Identifier;
    if (w == "define") return Tok::Define;
    if (w == "else") return Tok::Else;
    if (w == "end") return Tok::End;
    if (w == "if") return Tok::If;
    if (w == "range") return Tok::Range;
    if (w == "nil") return Tok::Nil;
    if (w == "template") return Tok::Template;
    if (w == "with") return Tok::With;
    if (w == "true" || w == "false") return Tok::Bool;
    return Tok::Identifier;
}

class Lexer {
public:
    Lexer(std::string_view src, LexOptions o) : src_(src), opt_(o) {}

    // Each pass either moves pos_ forward or sets done_, so the loop ends on every input.
    std::vector<Token> run() {
        while (!done_) {
            if (in_action_)
                action();
            else
                text();
        }
        return std::move(out_);
    }

private:
    // Past the end this gives '\0', which a NUL byte in the source also gives. Callers that must
    // tell the two apart compare the index with the size.
    char at(std::size_t i) const { return i < src_.size() ? src_[i] : '\0'; }
    // The index is clamped because substr throws when it starts beyond the end, and callers pass
    // sums such as i + 2.
    bool has(std::size_t i, std::string_view s) const { return src_.substr(std::min(i, src_.size())).starts_with(s); }
    // The dash is a trim marker only with white space after it: "{{- 3}}" trims, while "{{-3}}" is
    // the number -3.
    bool left_trim_at(std::size_t i) const { return at(i) == '-' && i + 1 < src_.size() && is_space(src_[i + 1]); }
    bool right_trim_at(std::size_t i) const {
        return i + 1 < src_.size() && is_space(src_[i]) && src_[i + 1] == '-' && has(i + 2, kRight);
    }

    // The one place that counts lines. Code that sets pos_ directly may do so only over a stretch
    // without a newline, or later line numbers fall behind.
    void advance_lines(std::size_t to) {
        for (; pos_ < to; ++pos_)
            if (src_[pos_] == '\n') {
                ++line_;
                line_start_ = pos_ + 1;
            }
    }

    void emit(Tok t, std::size_t start, std::size_t end) {
        Token k;
        k.type = t;
        k.text = src_.substr(start, end - start);
        k.offset = start;
        // The token's line and column are where it starts.
        k.line = tok_line_;
        // A zero-based count of bytes, not characters, while lines count from 1.
        k.col = static_cast<int>(start - tok_line_start_);
        out_.push_back(std::move(k));
    }
    // Call before moving over the token: a raw string that spans lines must report the line it
    // opens on, and by the time it is emitted line_ has moved on.
    void mark() {
        tok_line_ = line_;
        tok_line_start_ = line_start_;
    }

    // The offset is the cursor, so callers that want to point at a later character move pos_
    // first. The line stays that of the last mark().
    void fail(std::string msg) {
        Token k;
        k.type = Tok::Error;
        k.offset = pos_;
        k.line = tok_line_;
        k.col = static_cast<int>(pos_ >= tok_line_start_ ? pos_ - tok_line_start_ : 0);
        k.message = std::move(msg);
        out_.push_back(std::move(k));
        // Set after the push, so that the view refers to the message stored in the vector and not
        // to the local one. No token may be pushed after this, since a reallocation could move the
        // message; done_ sees to that.
        out_.back().text = out_.back().message;
        done_ = true;
    }

    void skip_spaces() {
        std::size_t e = pos_;
        while (e < src_.size() && is_space(src_[e])) ++e;
        advance_lines(e);
    }

    void text() {
        mark();
        std::size_t start = pos_;
        std::size_t d = src_.find(kLeft, pos_);
        if (d == std::string_view::npos) {
            advance_lines(src_.size());
            // Empty text gets no token, so an empty source yields Eof alone.
            if (pos_ > start) emit(Tok::Text, start, pos_);
            mark();
            emit(Tok::Eof, pos_, pos_);
            done_ = true;
            return;
        }
        // In "a  {{- b", d is 3 and end goes back to 1: the token is "a", and the two spaces are
        // passed over below without one.
        std::size_t end = d;
        if (left_trim_at(d + kLeft.size()))
            while (end > start && is_space(src_[end - 1])) --end;
        advance_lines(end);
        if (end > start) emit(Tok::Text, start, end);
        advance_lines(d);
        left_delim();
    }

    void left_delim() {
        mark();
        std::size_t start = pos_;
        std::size_t after = pos_ + kLeft.size();
        if (left_trim_at(after)) after += 2;
        if (has(after, "/*")) {
            advance_lines(after);
            comment();
            return;
        }
        pos_ += kLeft.size();
        // The token is just "{{". The trim marker is skipped afterwards through advance_lines, as
        // its white space may be a newline.
        emit(Tok::LeftDelim, start, pos_);
        advance_lines(after);
        in_action_ = true;
        paren_depth_ = 0;
    }

    void comment() {
        mark();
        std::size_t start = pos_;
        std::size_t e = src_.find("*/", pos_ + 2);
        if (e == std::string_view::npos) return fail("unclosed comment");
        advance_lines(e + 2);
        bool trim = right_trim_at(pos_);
        if (!trim && !has(pos_, kRight)) return fail("comment ends before closing delimiter");
        emit(Tok::Comment, start, pos_);
        advance_lines(pos_ + (trim ? 2 : 0) + kRight.size());
        if (trim) skip_spaces();
    }

    // With trim set, pos_ is on the white space before "-}}". Those two bytes are passed before
    // mark(), so the token is "}}" alone at its own position.
    void right_delim(bool trim) {
        if (trim) advance_lines(pos_ + 2);
        mark();
        std::size_t start = pos_;
        advance_lines(pos_ + kRight.size());
        emit(Tok::RightDelim, start, pos_);
        // White space after the delimiter is dropped here, before text() can take it as the start
        // of the next text.
        if (trim) skip_spaces();
        in_action_ = false;
    }

    void action() {
        mark();
        // Tested ahead of white space, or the space in " -}}" would become a Space token and the
        // dash would be read as a number's sign.
        if (right_trim_at(pos_) || has(pos_, kRight)) {
            if (paren_depth_ > 0) return fail("unclosed left paren");
            return right_delim(right_trim_at(pos_));
        }
        if (pos_ >= src_.size()) return fail("unclosed action");
        std::size_t start = pos_;
        char c = src_[pos_];
        if (is_space(c)) {
            // In "x  -}}" this takes the first space and stops at the second, where the next pass
            // finds the trim marker. The test at the top has ruled out a marker at pos_ itself, so
            // at least one space is taken.
            std::size_t e = pos_;
            // A space followed by "-}}" belongs to the trim marker.
            while (e < src_.size() && is_space(src_[e]) && !right_trim_at(e)) ++e;
            advance_lines(e);
            emit(Tok::Space, start, pos_);
            return;
        }
        switch (c) {
            case '=': ++pos_; return emit(Tok::Assign, start, pos_);
            case ':':
                if (at(pos_ + 1) != '=') return fail("expected :=");
                pos_ += 2;
                return emit(Tok::Declare, start, pos_);
            case '|': ++pos_; return emit(Tok::Pipe, start, pos_);
            case '"': return quoted('"', Tok::String, "unterminated quoted string");
            case '\'': return quoted('\'', Tok::CharConstant, "unterminated character constant");
            case '`': {
                std::size_t e = src_.find('`', pos_ + 1);
                if (e == std::string_view::npos) return fail("unterminated raw quoted string");
                // A raw string may hold newlines, hence advance_lines and not a plain assignment
                // to pos_.
                advance_lines(e + 1);
                return emit(Tok::RawString, start, pos_);
            }
            case '$': return word_after_sigil(Tok::Variable);
            case '.':
                // ".5" is a number, ".x" a field and "." alone the dot.
                if (is_digit(at(pos_ + 1))) return number();
                return word_after_sigil(Tok::Field);
            case '(':
                ++pos_;
                ++paren_depth_;
                return emit(Tok::LeftParen, start, pos_);
            case ')':
                ++pos_;
                emit(Tok::RightParen, start, pos_);
                // The RightParen is already in the output when this fails, so the Error token
                // comes after it.
                if (--paren_depth_ < 0) {
                    // The parser reports the stray paren itself when it gets there.
                    std::string m = "unexpected right paren ";
                    append_rune_description(m, ')');
                    fail(std::move(m));
                }
                return;
            default: break;
        }
        // A sign always starts a number, as there are no arithmetic operators: "-x" fails as bad
        // number syntax.
        if (c == '+' || c == '-' || is_digit(c)) return number();
        if (word_at(src_, pos_)) return identifier();
        char32_t r = platform::text::decode_rune(src_.substr(pos_)).first;
        // Printable ASCII that nothing above claimed, such as a comma, passes as a Char for the
        // parser to judge. Control characters and non-ASCII symbols are errors.
        if (r < 0x80 && r > 0x20 && r != 0x7f) {
            ++pos_;
            return emit(Tok::Char, start, pos_);
        }
        std::string m = "unrecognized character in action: ";
        append_rune_description(m, r);
        fail(std::move(m));
    }

    // After a word: a space, the end of the action or punctuation that may
    // follow an operand.
    bool at_terminator(std::size_t i) const {
        char c = at(i);
        // The size test is what recognises the end of the source, since at() returns '\0' there.
        // In "$x:=1" the colon ends the word; in "$x=1" the '=' does not, so a space is needed
        // before it.
        if (i >= src_.size() || is_space(c)) return true;
        switch (c) {
            case '.':
            case ',':
            case '|':
            case ':':
            case ')':
            case '(': return true;
            // A single '}' does not end a word, only the full "}}". The trimming form begins with
            // white space and was accepted above.
            default: return has(i, kRight);
        }
    }

    void bad_character(std::size_t i) {
        std::string m = "bad character ";
        append_rune_description(m, platform::text::decode_rune(src_.substr(i)).first);
        // Moves the cursor to the offending character, so the error's offset is there and not at
        // the start of the word.
        pos_ = i;
        fail(std::move(m));
    }

    void identifier() {
        std::size_t start = pos_, e = pos_;
        while (std::size_t w = word_at(src_, e)) e += w;
        if (!at_terminator(e)) return bad_character(e);
        pos_ = e;
        emit(keyword(src_.substr(start, e - start), opt_), start, e);
    }

    // "$name" or ".name"; a lone "$" or "." when nothing word-like follows.
    void word_after_sigil(Tok t) {
        std::size_t start = pos_, e = pos_ + 1;
        if (at_terminator(e)) {
            pos_ = e;
            // The sigil stays in the token's text. As '.' is a terminator, ".a.b" gives two Field
            // tokens, ".a" and ".b", and "$.a" gives a Variable "$" and a Field.
            return emit(t == Tok::Variable ? Tok::Variable : Tok::Dot, start, e);
        }
        while (std::size_t w = word_at(src_, e)) e += w;
        if (!at_terminator(e)) return bad_character(e);
        pos_ = e;
        emit(t, start, e);
    }

    // Finds only the closing quote; whether the escapes are valid is not checked. The token's text
    // keeps both quotes.
    void quoted(char q, Tok t, const char* unterminated) {
        std::size_t start = pos_, e = pos_ + 1;
        for (;;) {
            if (e >= src_.size() || src_[e] == '\n') return fail(unterminated);
            if (src_[e] == '\\') {
                if (e + 1 >= src_.size() || src_[e + 1] == '\n') return fail(unterminated);
                // Skipping the byte after a backslash keeps an escaped quote from closing the
                // string. If that byte begins a multibyte character, its remaining bytes cannot
                // equal an ASCII quote or backslash.
                e += 2;
                continue;
            }
            if (src_[e] == q) break;
            ++e;
        }
        // Direct assignment is enough, because the loop refuses newlines, escaped ones included.
        pos_ = e + 1;
        emit(t, start, pos_);
    }

    // What may follow a number's base prefix; '_' goes with every base.
    enum class Base { Binary, Octal, Decimal, Hex };

    static bool is_digit_of(Base base, char c) {
        if (c == '_') return true;
        switch (base) {
            case Base::Binary: return c == '0' || c == '1';
            case Base::Octal: return c >= '0' && c <= '7';
            case Base::Decimal: return is_digit(c);
            case Base::Hex: return platform::text::is_hex_digit(static_cast<unsigned char>(c));
        }
        return false;
    }

    // Scans one number's characters from i; false with end set on a bad one.
    // A leading 0 without a prefix reads as decimal here; the parser decides
    // whether its digits are octal.
    bool scan_number(std::size_t& i) {
        if (at(i) == '+' || at(i) == '-') ++i;
        Base base = Base::Decimal;
        if (at(i) == '0') {
            ++i;
            switch (at(i)) {
                case 'x':
                case 'X':
                    ++i;
                    base = Base::Hex;
                    break;
                case 'o':
                case 'O':
                    ++i;
                    base = Base::Octal;
                    break;
                case 'b':
                case 'B':
                    ++i;
                    base = Base::Binary;
                    break;
                default: break;
            }
        }
        auto run = [&](Base b) {
            while (i < src_.size() && is_digit_of(b, src_[i])) ++i;
        };
        run(base);
        if (at(i) == '.') {
            ++i;
            run(base);
        }
        // The exponent: a power of ten after decimal digits, of two after hex.
        char e = at(i);
        // In hex 'e' is a digit, already taken by the run above, so 'p' marks the exponent. Its
        // own digits are decimal in both cases: "0x1Fp-2" is one number.
        if ((base == Base::Decimal && (e == 'e' || e == 'E')) || (base == Base::Hex && (e == 'p' || e == 'P'))) {
            ++i;
            if (at(i) == '+' || at(i) == '-') ++i;
            run(Base::Decimal);
        }
        if (at(i) == 'i') ++i;
        // A word character straight after the number spoils it. It is included in the range so the
        // message shows it: "12ab" is reported as "12a", and "0b12" whole, since 2 is no binary
        // digit.
        if (std::size_t w = word_at(src_, i)) {
            i += w;
            return false;
        }
        return true;
    }

    void number() {
        std::size_t start = pos_, e = pos_;
        if (!scan_number(e)) {
            pos_ = e;
            return fail("bad number syntax: " + platform::text::quote(src_.substr(start, e - start)));
        }
        if (at(e) == '+' || at(e) == '-') {
            // A complex constant such as 1+2i.
            if (!scan_number(e) || src_[e - 1] != 'i') {
                pos_ = e;
                return fail("bad number syntax: " + platform::text::quote(src_.substr(start, e - start)));
            }
        }
        pos_ = e;
        emit(Tok::Number, start, e);
    }

    std::string_view src_;
    LexOptions opt_;
    std::vector<Token> out_;
    // Everything before pos_ has been consumed; line_ and line_start_ describe the line it is on.
    std::size_t pos_ = 0;
    int line_ = 1;
    std::size_t line_start_ = 0;
    // The position saved by mark(), which emit() and fail() report.
    int tok_line_ = 1;
    std::size_t tok_line_start_ = 0;
    // Parens open in the current action. It is reset at each "{{" and must be zero at the closing
    // delimiter.
    int paren_depth_ = 0;
    bool in_action_ = false;
    bool done_ = false;
};

}  // namespace

std::vector<Token> lex(std::string_view text, LexOptions options) { return Lexer(text, options).run(); }

void append_rune_description(std::string& out, char32_t r) {
    char buf[16];
    // At least four hex digits, so ')' gives "U+0029 ')'". A 32-bit value needs at most eight,
    // which fits the buffer with the prefix and the terminator.
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(r));
    out += buf;
    if (platform::text::is_print(r)) {
        out += " '";
        platform::text::append_utf8(out, r);
        out += "'";
    }
}

// Words a token for an error message: keywords and the dot in angle brackets, as in "<end>", an
// Error as its own message, and the rest as quoted source text.
std::string describe(const Token& t) {
    switch (t.type) {
        case Tok::Eof: return "EOF";
        case Tok::Error: return t.message;
        case Tok::Dot:
        case Tok::Nil:
        case Tok::Block:
        case Tok::Break:
        case Tok::Continue:
        case Tok::Define:
        case Tok::Else:
        case Tok::End:
        case Tok::If:
        case Tok::Range:
        case Tok::Template:
        case Tok::With: return "<" + std::string(t.text) + ">";
        default: break;
    }
    // Text of more than ten bytes is cut to ten characters, as Go's %.10q cuts.
    if (t.text.size() > 10) return platform::text::quote(platform::text::first_runes(t.text, 10)) + "...";
    return platform::text::quote(t.text);
}

}  // namespace platform::tmpl::parse
