// The words of an action: names are made of '_' and Unicode letters and
// decimal digits; any other character ends them, as the reference reads them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/template/parse/lexer.h"

namespace {

using platform::tmpl::parse::Tok;

const char* name(Tok t) {
    switch (t) {
        case Tok::Identifier: return "ident";
        case Tok::Field: return "field";
        case Tok::Variable: return "var";
        case Tok::Number: return "number";
        case Tok::Space: return "space";
        case Tok::Error: return "error";
        default: return "other";
    }
}

// The tokens inside the first action, as "kind:text" joined by blanks; an
// error as "error:message".
std::string action_tokens(std::string_view src) {
    std::string out;
    for (const auto& t : platform::tmpl::parse::lex(src)) {
        if (t.type == Tok::LeftDelim) continue;
        if (t.type == Tok::RightDelim || t.type == Tok::Eof) break;
        if (!out.empty()) out += ' ';
        out += name(t.type);
        out += ':';
        out += t.type == Tok::Error ? t.message : std::string(t.text);
        if (t.type == Tok::Error) break;
    }
    return out;
}

struct Row {
    const char* src;
    const char* tokens;
};

const Row kWords[] = {
    {"{{.é}}", "field:.é"},
    {"{{$x٣}}", "var:$x٣"},    // U+0663, an Arabic-Indic digit
    {"{{ǅ_1}}", "ident:ǅ_1"},  // a title-case letter
    {"{{ifé}}", "ident:ifé"},  // no keyword
    {"{{.A.é}}", "field:.A field:.é"},
    {"{{.é .A}}", "field:.é space:  field:.A"},
    // A character that is no letter or digit ends the word, which must
    // then be followed by a terminator.
    {"{{.A€}}", "error:bad character U+20AC '€'"},
    {"{{$·}}", "error:bad character U+00B7 '·'"},
    {"{{.A\u00a0}}", "error:bad character U+00A0"},
    {"{{.e\u0301}}", "error:bad character U+0301 '\u0301'"},  // a combining mark
    {"{{.A\xff}}", "error:bad character U+FFFD '\uFFFD'"},    // an invalid byte
    {"{{€}}", "error:unrecognized character in action: U+20AC '€'"},
    {"{{\xff}}", "error:unrecognized character in action: U+FFFD '\uFFFD'"},
    // A letter right after a number is part of the bad number; another
    // character is the next token.
    {"{{1é}}", "error:bad number syntax: \"1é\""},
    {"{{1€}}", "number:1 error:unrecognized character in action: U+20AC '€'"},
};

TEST(TemplateLexer, WordsAreUnicodeLettersDigitsAndUnderscore) {
    for (const auto& r : kWords) EXPECT_EQ(action_tokens(r.src), r.tokens) << r.src;
}

}  // namespace
