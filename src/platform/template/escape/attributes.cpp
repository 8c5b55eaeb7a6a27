/*
 * Sorts attribute names and script types into the kinds that decide how their content is read.
 * Both public functions reduce their input to a lower-case key without decoration and then look it
 * up, so a result depends on the argument alone. For attributes the order of the tests matters:
 * exact names come first, prefixes next, and a search for URL-like letters last.
 */
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "platform/template/escape/transition.h"
#include "platform/text/ascii.h"

namespace platform::tmpl::escape {

namespace {

// Attributes whose value is a URL.
constexpr std::array<std::string_view, 17> kUrlAttrs = {
    "action", "archive",  "background", "cite",   "classid", "codebase", "data",   "formaction", "href",
    "icon",   "longdesc", "manifest",   "poster", "profile", "src",      "usemap", "xmlns"};

// Names that look like URLs by their letters but hold other content.
constexpr std::array<std::string_view, 2> kNotUrlAttrs = {"srcdoc", "srclang"};

// The comparison is exact and respects case, so callers pass names already in lower case.
template <std::size_t N>
bool in(const std::array<std::string_view, N>& set, std::string_view s) {
    return std::find(set.begin(), set.end(), s) != set.end();
}

}  // namespace

Attr attr_kind(std::string_view name) {
    std::string n = text::to_lower(name);
    // key is a view into n; the steps below only narrow it and never copy.
    std::string_view key = n;
    if (key.starts_with("data-")) {
        // Custom data attributes are typed by the name after the prefix.
        key.remove_prefix(5);
    } else if (std::size_t colon = key.find(':'); colon != std::string_view::npos) {
        // A namespaced attribute: "xmlns:x" declares a namespace (a URL), any
        // other prefix is typed by the local name.
        if (key.substr(0, colon) == "xmlns") return Attr::URL;
        // Only the first prefix goes: "svg:href" is typed as "href" and so a URL, while "a:b:href"
        // leaves "b:href", which matches nothing below.
        key.remove_prefix(colon + 1);
    }
    if (in(kUrlAttrs, key)) return Attr::URL;
    if (key == "style") return Attr::Style;
    // This has to come before the search for "src" below, which would take "srcset" for a single
    // URL.
    if (key == "srcset") return Attr::Srcset;
    // Any name with this prefix counts as script, whether or not such an event exists, so
    // "data-onclick" does too once its prefix is cut.
    if (key.starts_with("on")) return Attr::Script;
    if (in(kNotUrlAttrs, key)) return Attr::None;
    // Unknown names that mention a URL are taken for URLs, to be safe.
    if (key.find("src") != std::string_view::npos || key.find("uri") != std::string_view::npos ||
        key.find("url") != std::string_view::npos)
        return Attr::URL;
    // Plain names such as "title" end here, and so does the empty name that "data-" alone leaves.
    // ScriptType is never returned, not even for "type".
    return Attr::None;
}

// " Text/JavaScript ; charset=utf-8" is cut to " Text/JavaScript ", trimmed and lowered to
// "text/javascript", and matches. An empty type does not.
bool is_js_type(std::string_view mime) {
    static constexpr std::array<std::string_view, 20> kTypes = {"application/ecmascript",
                                                                "application/javascript",
                                                                "application/json",
                                                                "application/ld+json",
                                                                "application/x-ecmascript",
                                                                "application/x-javascript",
                                                                "module",
                                                                "text/ecmascript",
                                                                "text/javascript",
                                                                "text/javascript1.0",
                                                                "text/javascript1.1",
                                                                "text/javascript1.2",
                                                                "text/javascript1.3",
                                                                "text/javascript1.4",
                                                                "text/javascript1.5",
                                                                "text/jscript",
                                                                "text/livescript",
                                                                "text/x-ecmascript",
                                                                "text/x-javascript",
                                                                "text/javascript"};
    // Parameters go before the trimming, so that white space in front of the ";" is at the end by
    // then and is removed as well.
    if (std::size_t semi = mime.find(';'); semi != std::string_view::npos) mime = mime.substr(0, semi);
    while (!mime.empty() && text::is_html_space(static_cast<unsigned char>(mime.front()))) mime.remove_prefix(1);
    while (!mime.empty() && text::is_html_space(static_cast<unsigned char>(mime.back()))) mime.remove_suffix(1);
    return in(kTypes, text::to_lower(mime));
}

}  // namespace platform::tmpl::escape
