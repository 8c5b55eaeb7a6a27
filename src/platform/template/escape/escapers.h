// The escaping functions that the escaper adds to pipelines, as functions
// from text (with the kind of safe content it is, if any) to text.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/template/value.h"

namespace platform::tmpl::escape {

// What an unsafe value is replaced with where it could change the meaning of
// the page ("#ZgotmplZ" where a URL is expected).
inline constexpr std::string_view kFilterFailsafe = "ZgotmplZ";
inline constexpr std::string_view kUrlFailsafe = "#ZgotmplZ";

// Each appends the escaped form of s to out.
void html_escape(std::string& out, std::string_view s, Content kind);     // element text
void rcdata_escape(std::string& out, std::string_view s, Content kind);   // title, textarea
void attr_escape(std::string& out, std::string_view s, Content kind);     // quoted attribute value
void nospace_escape(std::string& out, std::string_view s, Content kind);  // unquoted attribute value
void html_name_filter(std::string& out, std::string_view s, Content kind);

void url_filter(std::string& out, std::string_view s, Content kind);
void url_normalize(std::string& out, std::string_view s, Content kind);
void url_escape(std::string& out, std::string_view s, Content kind);  // query and fragment
void srcset_escape(std::string& out, std::string_view s, Content kind);

void js_str_escape(std::string& out, std::string_view s, Content kind);
void js_regexp_escape(std::string& out, std::string_view s, Content kind);

void css_escape(std::string& out, std::string_view s, Content kind);
void css_value_filter(std::string& out, std::string_view s, Content kind);

// True when s has no scheme or one of http, https and mailto.
bool is_safe_url(std::string_view s);

// True when the escaper would write s exactly as it is: a quick look that
// spares copying the many values that need no escaping. False when unsure.
using StringEscaper = void (*)(std::string& out, std::string_view s, Content kind);
bool keeps_as_is(StringEscaper esc, std::string_view s, Content kind);

// The bytes that esc writes as they are in text of no safe kind; nullptr for
// escapers that look at more than one byte at a time.
const std::array<bool, 256>* kept_bytes(StringEscaper esc);

inline bool all_kept(const std::array<bool, 256>& keep, std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    // Eight bytes per step without a branch each: values are mostly clean.
    for (; i + 8 <= n; i += 8) {
        bool all = keep[p[i]] & keep[p[i + 1]] & keep[p[i + 2]] & keep[p[i + 3]] & keep[p[i + 4]] & keep[p[i + 5]] &
                   keep[p[i + 6]] & keep[p[i + 7]];
        if (!all) return false;
    }
    for (; i < n; ++i)
        if (!keep[p[i]]) return false;
    return true;
}

}  // namespace platform::tmpl::escape
