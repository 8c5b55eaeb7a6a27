/*
 * Tracks which state of HTML, JavaScript or CSS a piece of template text leaves the reader in.
 * context_after feeds the text to step until it is used up or an error context comes back. step
 * separates attribute values, element content bounded by its end tag, and the rest; step_inner
 * then picks a t_ function by the state. Each t_ function returns the next context and the bytes
 * it read, so all that is remembered between pieces of text is in Context, with failures kept in
 * ErrorStore. Attribute values recurse: t_attr_value cuts out and decodes the value, then hands it
 * to context_after.
 */
#include "platform/template/escape/transition.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "platform/text/ascii.h"
#include "platform/text/quote.h"
#include "platform/text/utf8.h"

namespace platform::tmpl::escape {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Records a failure and returns the context to go on with. The t_ functions return it with the
// whole text as consumed, so nothing after the fault is read.
Context fail(ErrorStore& errors, ErrorCode code, std::string description) {
    EscapeError e;
    e.code = code;
    e.description = std::move(description);
    return errors.fail(std::move(e));
}

// Tag names are letters and digits; ":" and "-" join two such runs.
std::size_t tag_name_end(std::string_view s, std::size_t j) {
    while (j < s.size()) {
        unsigned char ch = static_cast<unsigned char>(s[j]);
        if (text::is_alnum(ch)) {
            ++j;
        } else if ((ch == ':' || ch == '-') && j + 1 < s.size() &&
                   text::is_alnum(static_cast<unsigned char>(s[j + 1]))) {
            // The byte after the joiner was just checked, so both are passed at once: in "a-b" j
            // goes from 1 to 3, while "a-" and "a--b" stop at 1.
            j += 2;
        } else {
            break;
        }
    }
    return j;
}

std::size_t skip_html_space(std::string_view s, std::size_t i) {
    while (i < s.size() && text::is_html_space(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

// Expects the name in lower case. The four names are the elements whose content is not ordinary
// markup; any other name is None, whose content is read as Text.
Element element_by_name(std::string_view lower) {
    if (lower == "script") return Element::Script;
    if (lower == "style") return Element::Style;
    if (lower == "textarea") return Element::Textarea;
    if (lower == "title") return Element::Title;
    return Element::None;
}

std::string_view element_name(Element e) {
    switch (e) {
        case Element::Script: return "script";
        case Element::Style: return "style";
        case Element::Textarea: return "textarea";
        case Element::Title: return "title";
        case Element::None: break;
    }
    return "";
}

// The state that an element's content starts in.
Context content_of(Element e) {
    // Starts from a fresh context, so the attribute, delimiter and URL part of the tag do not
    // carry over into the content.
    Context c;
    c.element = e;
    switch (e) {
        case Element::Script: c.state = State::JS; break;
        case Element::Style: c.state = State::CSS; break;
        case Element::Textarea:
        case Element::Title: c.state = State::RCDATA; break;
        case Element::None: c.state = State::Text; break;
    }
    return c;
}

// Where "</name" starts, followed by a space, "/" or ">"; npos if nowhere.
std::size_t find_end_tag(std::string_view s, std::string_view name) {
    for (std::size_t i = s.find("</"); i != npos; i = s.find("</", i + 1)) {
        std::size_t j = i + 2;
        // Needs room for the name and one byte after it. Later matches lie even nearer the end, so
        // the search can stop here; "</script" as the last bytes of s is therefore not found.
        if (s.size() - j < name.size() + 1) return npos;
        if (!text::equal_fold(s.substr(j, name.size()), name)) continue;
        unsigned char after = static_cast<unsigned char>(s[j + name.size()]);
        // The byte after the name keeps "</scripts>" from ending a script.
        if (text::is_html_space(after) || after == '/' || after == '>') return i;
    }
    return npos;
}

// Text: looks for the next tag or comment.
Step t_text(const Context& c, std::string_view s) {
    // A "<" that opens neither a comment nor a tag is plain text, so "a < b" is read straight
    // through.
    for (std::size_t i = s.find('<'); i != npos; i = s.find('<', i + 1)) {
        if (s.substr(i).starts_with("<!--")) {
            Context n;
            n.state = State::HTMLCmt;
            return {n, i + 4};
        }
        std::size_t j = i + 1;
        bool end_tag = false;
        if (j < s.size() && s[j] == '/') {
            end_tag = true;
            ++j;
        }
        if (j >= s.size() || !text::is_alpha(static_cast<unsigned char>(s[j]))) continue;
        std::size_t k = tag_name_end(s, j);
        Context n;
        n.state = State::Tag;
        // An end tag leaves the element at None, so what follows "</script>" is read as Text and
        // not as code.
        if (!end_tag) n.element = element_by_name(text::to_lower(s.substr(j, k - j)));
        // Stops right after the name: for "<a href" k is 2, and t_tag goes on from the blank.
        return {n, k};
    }
    return {c, s.size()};
}

// Reads an attribute name from i; returns its end, or an error context.
std::size_t attr_name_end(std::string_view s, std::size_t i, Context* err, ErrorStore& errors) {
    // There are three normal results: i when there is no name at all, s.size() when the name
    // reaches the end of the text, and otherwise the position of the byte that ends it.
    for (std::size_t j = i; j < s.size(); ++j) {
        char ch = s[j];
        if (text::is_html_space(static_cast<unsigned char>(ch)) || ch == '=' || ch == '>') return j;
        if (ch == '"' || ch == '\'' || ch == '<') {
            *err = fail(errors, ErrorCode::BadHTML,
                        text::quote(std::string_view(&s[j], 1)) +
                            " in attribute name: " + text::quote(text::first_runes(s, 32)));
            // npos tells the caller to use *err, which no other return sets.
            return npos;
        }
    }
    return s.size();
}

Attr attr_for(const Context& c, std::string_view name) {
    std::string lower = text::to_lower(name);
    // The type of a script has a kind of its own because t_attr_value uses the value to decide
    // whether the element's content is still read as JavaScript.
    if (c.element == Element::Script && lower == "type") return Attr::ScriptType;
    return attr_kind(lower);
}

// Reads the next attribute name or the ">" of a tag. The slash of "<br/>" counts as an attribute
// name, after which t_after_name comes back here for the ">".
Step t_tag(const Context& c, std::string_view s, ErrorStore& errors) {
    std::size_t i = skip_html_space(s, 0);
    if (i == s.size()) return {c, s.size()};
    if (s[i] == '>') return {content_of(c.element), i + 1};
    Context err;
    std::size_t j = attr_name_end(s, i, &err, errors);
    if (j == npos) return {err, s.size()};
    // Only "=" gets here: blanks were skipped, ">" was handled above, and quotes and "<" have
    // failed already.
    if (j == i) {
        return {fail(errors, ErrorCode::BadHTML,
                     "expected space, attr name, or end of tag, but got " + text::quote(s.substr(i))),
                s.size()};
    }
    Context n;
    n.element = c.element;
    n.attr = attr_for(c, s.substr(i, j - i));
    // A name that touches the end of the text may go on in the next piece, so AttrName waits for
    // the rest; otherwise the byte at j has already ended it.
    n.state = j == s.size() ? State::AttrName : State::AfterName;
    return {n, j};
}

Step t_attr_name(const Context& c, std::string_view s, ErrorStore& errors) {
    Context err;
    std::size_t j = attr_name_end(s, 0, &err, errors);
    if (j == npos) return {err, s.size()};
    if (j == s.size()) return {c, s.size()};
    // Copies c so that the attribute kind found by t_tag survives until the value is read.
    Context n = c;
    n.state = State::AfterName;
    return {n, j};
}

Step t_after_name(const Context& c, std::string_view s) {
    std::size_t i = skip_html_space(s, 0);
    if (i == s.size()) return {c, s.size()};
    Context n;
    n.element = c.element;
    if (s[i] != '=') {
        // Another attribute or the end of the tag.
        n.state = State::Tag;
        // Leaves s[i] for t_tag to read. This may consume nothing, but the change of state still
        // makes progress. The attribute kind is dropped, since the attribute has no value.
        return {n, i};
    }
    n.attr = c.attr;
    n.state = State::BeforeValue;
    return {n, i + 1};
}

// Chooses the language a value is read in. The type of a script is plain text here; its meaning is
// looked at only once the value has ended.
State value_state(Attr a) {
    switch (a) {
        case Attr::Script: return State::JS;
        case Attr::Style: return State::CSS;
        case Attr::URL: return State::URL;
        case Attr::Srcset: return State::Srcset;
        case Attr::None:
        case Attr::ScriptType: break;
    }
    return State::Attr;
}

Step t_before_value(const Context& c, std::string_view s) {
    std::size_t i = skip_html_space(s, 0);
    if (i == s.size()) return {c, s.size()};
    Context n;
    n.element = c.element;
    n.attr = c.attr;
    n.state = value_state(c.attr);
    if (s[i] == '"') {
        n.delim = Delim::DoubleQuote;
        return {n, i + 1};
    }
    if (s[i] == '\'') {
        n.delim = Delim::SingleQuote;
        return {n, i + 1};
    }
    // An unquoted value begins with s[i] itself, so that byte is not consumed. For "=>" the value
    // is empty: t_attr_value finds its end at 0 and t_tag then reads the ">".
    n.delim = Delim::SpaceOrTagEnd;
    return {n, i};
}

Step t_html_cmt(const Context& c, std::string_view s) {
    std::size_t i = s.find("-->");
    // The comment goes on into the next piece of text.
    if (i == npos) return {c, s.size()};
    return {Context{}, i + 3};
}

Step t_rcdata(const Context& c, std::string_view s) {
    std::size_t e = find_end_tag(s, element_name(c.element));
    if (e == npos) return {c, s.size()};
    return {Context{}, e};
}

// The URL part after the (decoded) text s of a URL.
UrlPart url_part_after(UrlPart p, std::string_view s) {
    // The part only moves forward, from None to PreQuery to QueryOrFrag: "/find" gives PreQuery,
    // and a later "?q=" gives QueryOrFrag, where it stays.
    if (s.find_first_of("#?") != npos) return UrlPart::QueryOrFrag;
    // Leading blanks are not part of the URL yet.
    if (p == UrlPart::None && skip_html_space(s, 0) != s.size()) return UrlPart::PreQuery;
    return p;
}

Step t_url(const Context& c, std::string_view s) {
    Context n = c;
    // No end is looked for, because t_attr_value has already cut the text at the delimiter.
    n.url_part = url_part_after(c.url_part, s);
    return {n, s.size()};
}

// Looks at the character that ends just before end, which must be above 0. Sets *width only when
// it returns true.
bool is_js_space_at(std::string_view s, std::size_t end, std::size_t* width) {
    unsigned char ch = static_cast<unsigned char>(s[end - 1]);
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r' || ch == '\v') {
        *width = 1;
        return true;
    }
    // U+2028 and U+2029 end lines in JavaScript.
    if (end >= 3 && s[end - 3] == '\xe2' && s[end - 2] == '\x80' && (s[end - 1] == '\xa8' || s[end - 1] == '\xa9')) {
        *width = 3;
        return true;
    }
    return false;
}

bool is_js_ident_char(unsigned char ch) { return text::is_alnum(ch) || ch == '_' || ch == '$'; }

// Words that are followed by an expression or a statement, not by an operator: in "return /x/" the
// slash opens a regexp, while in "total / 2" it divides.
bool regexp_keyword(std::string_view w) {
    static constexpr std::array<std::string_view, 14> kKeywords = {
        "break", "case",       "continue", "delete", "do",  "else",   "finally",
        "in",    "instanceof", "return",   "throw",  "try", "typeof", "void"};
    return std::find(kKeywords.begin(), kKeywords.end(), w) != kKeywords.end();
}

// Whether a "/" after the JavaScript code s would start a regexp or divide.
JsCtx js_ctx_after(std::string_view s, JsCtx prev) {
    std::size_t end = s.size();
    std::size_t w = 0;
    while (end > 0 && is_js_space_at(s, end, &w)) end -= w;
    // Blank code decides nothing, so the answer from the text before it stands.
    if (end == 0) return prev;
    char last = s[end - 1];
    switch (last) {
        case '+':
        case '-': {
            // "x++ /" divides; "x + /re/" and "- /re/" do not.
            std::size_t start = end - 1;
            while (start > 0 && s[start - 1] == last) --start;
            // Pairs of signs are "++" or "--", and a sign left over is an operator: "x+" and
            // "x+++" have odd runs and expect a value, "x++" has an even one and is a value.
            return (end - start) % 2 == 1 ? JsCtx::Regexp : JsCtx::DivOp;
        }
        case '.':
            // "1." is a finished number, so a slash after it divides.
            return end >= 2 && text::is_digit(static_cast<unsigned char>(s[end - 2])) ? JsCtx::DivOp : JsCtx::Regexp;
        case ',':
        case '<':
        case '>':
        case '=':
        case '*':
        case '%':
        case '&':
        case '|':
        case '^':
        case '?':
        case '!':
        case '~':
        case '(':
        case '[':
        case ':':
        case ';':
        case '{':
        case '}': return JsCtx::Regexp;
        default: {
            std::size_t start = end;
            while (start > 0 && is_js_ident_char(static_cast<unsigned char>(s[start - 1]))) --start;
            // After ")" or "]" the word is empty, which is no keyword, so the slash divides.
            return regexp_keyword(s.substr(start, end - start)) ? JsCtx::Regexp : JsCtx::DivOp;
        }
    }
}

Step t_js(const Context& c, std::string_view s, ErrorStore& errors) {
    std::size_t i = s.find_first_of("\"'`/");
    if (i == npos) {
        Context n = c;
        n.js_ctx = js_ctx_after(s, c.js_ctx);
        return {n, s.size()};
    }
    Context n = c;
    // Only the code before the found byte counts; when that is blank, the answer carried in c is
    // used.
    n.js_ctx = js_ctx_after(s.substr(0, i), c.js_ctx);
    switch (s[i]) {
        case '"':
            n.state = State::JSDqStr;
            // The value has no meaning inside the string; t_js_delimited sets DivOp when the
            // string closes.
            n.js_ctx = JsCtx::Regexp;
            return {n, i + 1};
        case '\'':
            n.state = State::JSSqStr;
            n.js_ctx = JsCtx::Regexp;
            return {n, i + 1};
        case '`':
            n.state = State::JSBqStr;
            n.js_ctx = JsCtx::Regexp;
            return {n, i + 1};
        default: break;
    }
    // A slash: a comment, a regexp or a division.
    if (i + 1 < s.size() && s[i + 1] == '/') {
        n.state = State::JSLineCmt;
        return {n, i + 2};
    }
    if (i + 1 < s.size() && s[i + 1] == '*') {
        n.state = State::JSBlockCmt;
        return {n, i + 2};
    }
    switch (n.js_ctx) {
        case JsCtx::Regexp: n.state = State::JSRegexp; break;
        // After a division an operand is expected, so a slash that follows, as in "a / /b/",
        // starts a regexp.
        case JsCtx::DivOp: n.js_ctx = JsCtx::Regexp; break;
        // js_ctx_after returns Unknown only when it was given it, so this needs an Unknown context
        // with nothing but blanks before the slash.
        case JsCtx::Unknown:
            return {fail(errors, ErrorCode::SlashAmbig,
                         "'/' could start a division or regexp: " + text::quote(text::first_runes(s.substr(i), 32))),
                    s.size()};
    }
    return {n, i + 1};
}

// JavaScript strings, template literals and regexps up to their end.
Step t_js_delimited(const Context& c, std::string_view s, ErrorStore& errors) {
    // The slash stands for JSRegexp, the one state step_inner sends here that is not tested below.
    char quote_char = '/';
    if (c.state == State::JSDqStr) quote_char = '"';
    if (c.state == State::JSSqStr) quote_char = '\'';
    if (c.state == State::JSBqStr) quote_char = '`';
    bool regexp = c.state == State::JSRegexp;
    bool in_charset = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char ch = s[i];
        if (ch == '\\') {
            // The escaped character would have to come from the next piece of text, and the
            // context has no way to remember a pending backslash.
            if (i + 1 == s.size()) {
                return {fail(errors, ErrorCode::PartialEscape,
                             "unfinished escape sequence in JS string: " + text::quote(s)),
                        s.size()};
            }
            // Passes over the escaped byte, so that an escaped quote or slash does not end the
            // literal.
            ++i;
        } else if (regexp && in_charset) {
            // Inside brackets a slash is an ordinary character: of "[/]/" only the last slash ends
            // the regexp, with 4 bytes consumed.
            if (ch == ']') in_charset = false;
        } else if (regexp && ch == '[') {
            in_charset = true;
        } else if (ch == quote_char) {
            Context n = c;
            n.state = State::JS;
            // A finished string, template or regexp is a value, so a slash right after it divides.
            n.js_ctx = JsCtx::DivOp;
            return {n, i + 1};
        }
    }
    // in_charset lives only for this call. Going on in the next piece would take the rest of the
    // charset for ordinary regexp text, so the open bracket is an error.
    if (in_charset) {
        return {fail(errors, ErrorCode::PartialCharset, "unfinished JS regexp charset: " + text::quote(s)), s.size()};
    }
    return {c, s.size()};
}

Step t_block_cmt(const Context& c, std::string_view s) {
    std::size_t i = s.find("*/");
    if (i == npos) return {c, s.size()};
    Context n = c;
    // Copying c and changing only the state returns to the code as it stood before the comment.
    n.state = c.state == State::JSBlockCmt ? State::JS : State::CSS;
    return {n, i + 2};
}

Step t_line_cmt(const Context& c, std::string_view s) {
    bool js = c.state == State::JSLineCmt;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char ch = s[i];
        // A form feed ends only CSS comments, and U+2028 and U+2029 end only JavaScript ones. The
        // bound on i + 2 keeps the three-byte comparison inside s.
        bool ends = ch == '\n' || ch == '\r' || (!js && ch == '\f') ||
                    (js && ch == '\xe2' && i + 2 < s.size() && s[i + 1] == '\x80' &&
                     (s[i + 2] == '\xa8' || s[i + 2] == '\xa9'));
        if (ends) {
            Context n = c;
            n.state = js ? State::JS : State::CSS;
            return {n, i};  // the line end stays in the code
        }
    }
    return {c, s.size()};
}

// Name characters of CSS: any non-ASCII character is one.
bool is_css_ident_char(unsigned char ch) { return text::is_alnum(ch) || ch == '-' || ch == '_' || ch >= 0x80; }

Step t_css(const Context& c, std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        char ch = s[i];
        Context n = c;
        if (ch == '"' || ch == '\'') {
            n.state = ch == '"' ? State::CSSDqStr : State::CSSSqStr;
            return {n, i + 1};
        }
        // "//" opens a line comment in CSS too, up to the line end that t_line_cmt finds.
        if (ch == '/' && i + 1 < s.size() && (s[i + 1] == '*' || s[i + 1] == '/')) {
            n.state = s[i + 1] == '*' ? State::CSSBlockCmt : State::CSSLineCmt;
            return {n, i + 2};
        }
        // Looks back for "url" in any case, as a whole name: "url(" at the start of s has i == 3
        // and no byte before it to check, while in "myurl(" the "y" rules it out.
        if (ch == '(' && i >= 3 && text::equal_fold(s.substr(i - 3, 3), "url") &&
            (i == 3 || !is_css_ident_char(static_cast<unsigned char>(s[i - 4])))) {
            std::size_t j = skip_html_space(s, i + 1);
            if (j < s.size() && s[j] == '"') {
                n.state = State::CSSDqURL;
                return {n, j + 1};
            }
            if (j < s.size() && s[j] == '\'') {
                n.state = State::CSSSqURL;
                return {n, j + 1};
            }
            // Consumes the blanks up to j as well, because t_css_delimited takes a blank for the
            // end of an unquoted URL.
            n.state = State::CSSURL;
            return {n, j};
        }
    }
    return {c, s.size()};
}

// CSS strings and url(...). The text read so far, up to each escape,
// decides the URL part; the step that reaches the end of the string leaves
// the URL part as it was.
Step t_css_delimited(const Context& c, std::string_view s, ErrorStore& errors) {
    // The parenthesis is left for CSSURL, the one state here without a quote.
    char end_char = ')';
    if (c.state == State::CSSDqStr || c.state == State::CSSDqURL) end_char = '"';
    if (c.state == State::CSSSqStr || c.state == State::CSSSqURL) end_char = '\'';
    Context n = c;
    std::size_t from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char ch = s[i];
        if (ch == '\\') {
            if (i + 1 == s.size()) {
                return {fail(errors, ErrorCode::PartialEscape,
                             "unfinished escape sequence in CSS string: " + text::quote(s)),
                        s.size()};
            }
            // Steps over the escaped byte first, so that it cannot end the string and so that the
            // decoded text includes the escape.
            ++i;
            n.url_part = url_part_after(n.url_part, css_unescape(s.substr(0, i + 1)));
            // Remembers where the text not yet looked at begins, so that the last lines decode
            // only what follows the final escape.
            from = i + 1;
        } else if (ch == end_char || (end_char == ')' && text::is_html_space(static_cast<unsigned char>(ch)))) {
            // For an unquoted URL a blank ends it too; a ")" after the blank is then read as
            // ordinary CSS.
            n.state = State::CSS;
            return {n, i + 1};
        }
    }
    n.url_part = url_part_after(n.url_part, css_unescape(s.substr(from)));
    return {n, s.size()};
}

// One step inside an element's content or an attribute value, not looking
// for where that content ends.
Step step_inner(const Context& c, std::string_view s, ErrorStore& errors) {
    switch (c.state) {
        case State::Text: return t_text(c, s);
        case State::Tag: return t_tag(c, s, errors);
        case State::AttrName: return t_attr_name(c, s, errors);
        case State::AfterName: return t_after_name(c, s);
        case State::BeforeValue: return t_before_value(c, s);
        case State::HTMLCmt: return t_html_cmt(c, s);
        case State::RCDATA: return t_rcdata(c, s);
        // Plain attribute text has no inner syntax to follow, and Error and Dead stay as they are,
        // so all of s is taken without a change.
        case State::Attr:
        case State::Error:
        case State::Dead: return {c, s.size()};
        case State::URL:
        case State::Srcset: return t_url(c, s);
        case State::JS: return t_js(c, s, errors);
        case State::JSDqStr:
        case State::JSSqStr:
        case State::JSBqStr:
        case State::JSRegexp: return t_js_delimited(c, s, errors);
        case State::JSBlockCmt:
        case State::CSSBlockCmt: return t_block_cmt(c, s);
        case State::JSLineCmt:
        case State::CSSLineCmt: return t_line_cmt(c, s);
        case State::CSS: return t_css(c, s);
        case State::CSSDqStr:
        case State::CSSSqStr:
        case State::CSSDqURL:
        case State::CSSSqURL:
        case State::CSSURL: return t_css_delimited(c, s, errors);
    }
    return {c, s.size()};
}

// An attribute value up to its end: the value's text, with character
// references decoded, is read in the value's own language.
Step t_attr_value(const Context& c, std::string_view s, ErrorStore& errors) {
    std::size_t end = npos;
    // An unquoted value ends before a blank or ">", which still belongs to the tag.
    if (c.delim == Delim::SpaceOrTagEnd) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (text::is_html_space(static_cast<unsigned char>(s[i])) || s[i] == '>') {
                end = i;
                break;
            }
        }
        std::size_t stop = end == npos ? s.size() : end;
        // Only the part before the end is checked. For a value written as a"b the quote is refused
        // instead of being taken as text.
        std::size_t bad = s.substr(0, stop).find_first_of("\"'<=`");
        if (bad != npos) {
            return {fail(errors, ErrorCode::BadHTML,
                         text::quote(s.substr(bad, 1)) + " in unquoted attr: " + text::quote(s.substr(0, stop))),
                    s.size()};
        }
    } else {
        // Searches the text before it is decoded, so that a quote written as a character reference
        // stays part of the value.
        end = s.find(c.delim == Delim::DoubleQuote ? '"' : '\'');
    }
    std::string_view raw = end == npos ? s : s.substr(0, end);
    std::string value = html_unescape(raw);
    // c still has its delimiter, which makes context_after read the value in its own language and
    // not look for the end again. For an onclick value f(&quot;a the decoded text is f("a and the
    // result is JSDqStr.
    Context inner = context_after(c, value, errors);
    if (inner.is_error()) return {inner, s.size()};
    // The value goes on in the next piece, so its inner state is kept along with the delimiter.
    if (end == npos) return {inner, s.size()};
    // Once the value has ended, its inner state is dropped and only the element is kept for the
    // rest of the tag.
    Context n;
    n.state = State::Tag;
    n.element = c.element;
    // Without its element the script's content is read as Text after the ">".
    if (c.attr == Attr::ScriptType && !is_js_type(value)) n.element = Element::None;
    // Passes over a closing quote, but leaves the blank or ">" after an unquoted value for t_tag.
    return {n, c.delim == Delim::SpaceOrTagEnd ? end : end + 1};
}

}  // namespace

Step step(const Context& c, std::string_view s, ErrorStore& errors) {
    // Tested first, because a value may be in a state such as JS while the tag's element is set,
    // and would otherwise be taken for element content.
    if (c.delim != Delim::None) {
        // Inside an attribute value: the value is read whole, then the tag goes on.
        return t_attr_value(c, s, errors);
    }
    if (c.element != Element::None && !is_in_tag(c.state) && c.state != State::Error) {
        // The content of script, style, title and textarea ends at the end
        // tag, whatever state the code is in there.
        std::size_t e = find_end_tag(s, element_name(c.element));
        // Leaves the element without consuming anything, so that the next step reads "</" and the
        // name as a tag.
        if (e == 0) return {Context{}, 0};
        // Cutting the text at e keeps a string or comment from running past the end tag. For
        // "x</script>" e is 1, so this step reads "x" and the next one finds e == 0.
        if (e != npos) return step_inner(c, s.substr(0, e), errors);
    }
    return step_inner(c, s, errors);
}

Step skip_element_content(const Context& c, std::string_view s) {
    // Expects c to be inside one of the four named elements, whose name it searches for. Stops in
    // front of the end tag, so that the tag itself is read by the next step.
    std::size_t e = find_end_tag(s, element_name(c.element));
    if (e == npos) return {c, s.size()};
    return {Context{}, e};
}

Context context_after(Context c, std::string_view s, ErrorStore& errors) {
    // Inside attribute values the delimiter has been dealt with by the caller.
    bool in_value = c.delim != Delim::None;
    // A step may consume nothing, so the loop ends only because such a step changes the state. An
    // error context stops it at once, and an empty s returns c unchanged.
    while (!s.empty() && !c.is_error()) {
        Step st;
        if (in_value) {
            // Calling step here would lead back to t_attr_value, which calls this function with
            // the delimiter still set, without end.
            st = step_inner(c, s, errors);
        } else {
            st = step(c, s, errors);
        }
        c = st.next;
        // The bound matters because remove_prefix is undefined for more bytes than are left.
        s.remove_prefix(std::min(st.consumed, s.size()));
    }
    return c;
}

}  // namespace platform::tmpl::escape
