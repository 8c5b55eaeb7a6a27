#include <string>
#include <string_view>

#include "platform/template/escape/text_util.h"
#include "platform/template/escape/transition.h"

namespace platform::tmpl::escape {

namespace {

// True when the "<" at the start of s opens markup rather than being text.
bool opens_markup(std::string_view s) {
  if (s.size() < 2) return false;
  unsigned char c1 = static_cast<unsigned char>(s[1]);
  if (is_ascii_alpha(c1)) return true;
  if (c1 == '/') return s.size() > 2 && is_ascii_alpha(static_cast<unsigned char>(s[2]));
  if (s.starts_with("<!--")) return true;
  return s.size() >= 9 && iequals(s.substr(0, 9), "<!doctype");
}

// Appends text that stays as it is, except for a "<" that a browser would
// show: written as "&lt;" so that no later value can turn it into a tag.
void emit(std::string& out, const Context& c, std::string_view chunk, std::string_view rest, bool* changed) {
  if (c.delim != Delim::None || (c.state != State::Text && c.state != State::RCDATA)) {
    out.append(chunk);
    return;
  }
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    if (chunk[i] == '<' && (c.state == State::RCDATA || !opens_markup(rest.substr(i)))) {
      out += "&lt;";
      *changed = true;
    } else {
      out += chunk[i];
    }
  }
}

}  // namespace

TextResult escape_text(const Context& start, std::string_view s) {
  TextResult r;
  r.text.reserve(s.size());
  Context c = start;
  std::size_t i = 0;
  while (i < s.size()) {
    Step st = step(c, s.substr(i));
    const Context& n = st.next;
    if (n.is_error()) {
      r.next = n;
      return r;
    }
    std::string_view chunk = s.substr(i, st.consumed);
    if (c.delim == Delim::None && is_comment(c.state)) {
      // Comments are not written; a block comment in code still separates
      // the tokens around it.
      r.changed = true;
      if (c.state == State::JSBlockCmt || c.state == State::CSSBlockCmt) r.text += ' ';
    } else if (c.delim == Delim::None && n.delim == Delim::None && is_comment(n.state) && !is_comment(c.state)) {
      std::size_t opener = n.state == State::HTMLCmt ? 4 : 2;
      emit(r.text, c, chunk.substr(0, chunk.size() - opener), s.substr(i), &r.changed);
      r.changed = true;
    } else {
      emit(r.text, c, chunk, s.substr(i), &r.changed);
    }
    c = n;
    i += st.consumed;
  }
  r.next = c;
  return r;
}

std::string strip_tags(std::string_view html) {
  std::string out;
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
      Context as_text = c;
      as_text.state = State::RCDATA;
      st = step(as_text, rest);
      if (!(st.next.state == State::Text)) st.next = c;
    } else {
      st = step(c, rest);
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
