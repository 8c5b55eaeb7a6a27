// Splits template text into tokens: text between actions, and the words,
// literals and punctuation inside "{{ }}". Trim markers are applied here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::tmpl::parse {

enum class Tok {
    Error,  // text holds the message; always the last token
    Eof,
    Text,
    Comment,
    LeftDelim,
    RightDelim,
    Space,
    LeftParen,
    RightParen,
    Pipe,
    Assign,   // =
    Declare,  // :=
    Char,     // other printable punctuation, e.g. ','
    Bool,
    Number,
    CharConstant,
    String,
    RawString,
    Identifier,
    Field,     // .Name
    Variable,  // $ or $name
    // keywords
    Dot,
    Nil,
    Block,
    Break,
    Continue,
    Define,
    Else,
    End,
    If,
    Range,
    Template,
    With,
};

struct Token {
    Tok type = Tok::Eof;
    std::string_view text;  // into the source; for Error, into message
    std::size_t offset = 0;
    int line = 1;
    int col = 0;
    std::string message;  // Error only
};

struct LexOptions {
    bool break_ok = true;     // "break" is a keyword (no function of that name)
    bool continue_ok = true;  // likewise "continue"
};

// Tokens up to and including Eof or the first Error.
std::vector<Token> lex(std::string_view text, LexOptions options = {});

// How a token reads in a parse error: "EOF", <keyword>, or the quoted text.
std::string describe(const Token& t);

// Appends r as U+XXXX 'c', as messages about bad characters show it.
void append_rune_description(std::string& out, char32_t r);

}  // namespace platform::tmpl::parse
