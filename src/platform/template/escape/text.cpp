// The template's own text between its actions: escape_text writes it out
// as it is to be sent (comments dropped, a stray "<" escaped), strip_tags
// reads the plain text out of an HTML fragment. Both walk the text with the
// context transitions of transition.cpp.
#include <string>
#include <string_view>

#include "platform/template/escape/transition.h"
#include "platform/text/ascii.h"

namespace platform::tmpl::escape {

namespace {

bool starts_doctype(std::string_view s) { return s.size() >= 9 && text::equal_fold(s.substr(0, 9), "<!doctype"); }

bool has_line_end(std::string_view s) {
    return s.find_first_of("\n\r") != std::string_view::npos || s.find("\u2028") != std::string_view::npos ||
           s.find("\u2029") != std::string_view::npos;
}

}  // namespace

TextResult escape_text(const Context& start, std::string_view s, ErrorStore& errors) {
    TextResult r;
    std::string& out = r.text;
    std::size_t written = 0;  // input up to here is in out
    Context c = start;
    std::size_t i = 0;
    while (i < s.size()) {
        Step st = step(c, s.substr(i), errors);
        const Context n = st.next;
        if (n.is_error()) {
            r.next = n;
            return r;
        }
        std::size_t i1 = i + st.consumed;
        if (c.state == State::Text || c.state == State::RCDATA) {
            // A "<" that starts no tag is shown as text: written as "&lt;" so
            // that no value after it can make it a tag.
            std::size_t end = i1;
            if (n.state != c.state) {
                std::size_t lt = s.substr(i, i1 - i).rfind('<');
                if (lt != std::string_view::npos) end = i + lt;
            }
            for (std::size_t j = i; j < end; ++j) {
                if (s[j] == '<' && !starts_doctype(s.substr(j))) {
                    out.append(s.substr(written, j - written));
                    out += "&lt;";
                    written = j + 1;
                }
            }
        } else if (is_comment(c.state) && c.delim == Delim::None) {
            // Comments are dropped; in code, a block comment still separates
            // the tokens around it, and ends a line if it spans lines.
            if (c.state == State::JSBlockCmt) out += has_line_end(s.substr(written, i1 - written)) ? '\n' : ' ';
            if (c.state == State::CSSBlockCmt) out += ' ';
            written = i1;
        }
        if (n.state != c.state && is_comment(n.state) && n.delim == Delim::None) {
            std::size_t opener = n.state == State::HTMLCmt ? 4 : 2;
            out.append(s.substr(written, i1 - opener - written));
            written = i1;
        }
        c = n;
        i = i1;
    }
    r.next = c;
    if (written != 0) {
        if (!is_comment(c.state) || c.delim != Delim::None) out.append(s.substr(written));
        r.changed = true;
    } else {
        out.clear();
    }
    return r;
}

std::string strip_tags(std::string_view html) {
    std::string out;
    // Only whether the markup failed matters here, not why.
    ErrorStore errors;
    Context c;
    bool all_text = true;
    std::size_t i = 0;
    while (i < html.size()) {
        std::string_view rest = html.substr(i);
        if (c.delim != Delim::None) {
            // Attribute values are skipped whole, whatever their language.
            std::size_t end = c.delim == Delim::SpaceOrTagEnd ? rest.find_first_of(" \t\n\f\r>")
                                                              : rest.find(c.delim == Delim::DoubleQuote ? '"' : '\'');
            if (end == std::string_view::npos) break;
            if (c.delim != Delim::SpaceOrTagEnd) ++end;
            Context n;
            n.state = State::Tag;
            n.element = c.element;
            c = n;
            i += end;
            continue;
        }
        Step st;
        if (c.element != Element::None && !is_in_tag(c.state)) {
            // Script and style content is passed over like title text.
            st = skip_element_content(c, rest);
        } else {
            st = step(c, rest, errors);
        }
        std::string_view chunk = rest.substr(0, st.consumed);
        if (c.state == State::Text || c.state == State::RCDATA) {
            // Text up to the tag or comment that the chunk ends in.
            std::size_t keep = chunk.size();
            if (st.next.state != c.state) {
                std::size_t lt = chunk.rfind('<');
                if (lt != std::string_view::npos) keep = lt;
            }
            out.append(chunk.substr(0, keep));
        } else {
            all_text = false;
        }
        c = st.next;
        i += st.consumed;
        if (c.is_error()) break;
    }
    // Text alone is kept as it is, a "<" that starts no complete tag included.
    if (all_text) return std::string(html);
    return out;
}

}  // namespace platform::tmpl::escape
