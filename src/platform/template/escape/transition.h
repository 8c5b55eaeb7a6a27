// Reading template text as a browser would: the context after a piece of
// HTML, JavaScript or CSS, one transition at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/template/escape/context.h"

namespace platform::tmpl::escape {

struct Step {
    Context next;
    std::size_t consumed = 0;  // bytes of the text read to reach next
};

// One transition from c over the start of s. Progress is guaranteed: a step
// that reads nothing changes the state, so repeated steps reach the end.
// A failure is kept in errors.
Step step(const Context& c, std::string_view s, ErrorStore& errors);

// Passes over element content (script, style, title, textarea) up to its
// end tag, in one step.
Step skip_element_content(const Context& c, std::string_view s);

// The context after all of s, read from c (stops at the first error). When
// c is inside an attribute value, s is text of the value with its character
// references decoded, and the end of the value is not looked for.
Context context_after(Context c, std::string_view s, ErrorStore& errors);

// A template text read from c, as it is to be written out: HTML comments and
// JavaScript and CSS comments dropped, and a "<" that starts no tag written
// as "&lt;". Returns the context after the text.
struct TextResult {
    Context next;
    std::string text;
    bool changed = false;
};
TextResult escape_text(const Context& c, std::string_view s, ErrorStore& errors);

// The text of an HTML fragment without its tags and comments, as plain text.
std::string strip_tags(std::string_view html);

// The kind of an attribute by its name ("href" is a URL, "onclick" code).
Attr attr_kind(std::string_view name);

// True for a script element type that holds JavaScript or JSON.
bool is_js_type(std::string_view mime);

// HTML character references in an attribute value replaced by their text.
std::string html_unescape(std::string_view s);
// CSS escapes replaced by the characters they stand for.
std::string css_unescape(std::string_view s);

}  // namespace platform::tmpl::escape
