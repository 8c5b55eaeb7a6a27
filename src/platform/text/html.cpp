/*
 * Escapes text for HTML in one pass over the input bytes, so the ampersand of an escape just
 * written is never escaped again.
 */
#include "platform/text/html.h"

namespace platform::text {

void append_html_escaped(std::string& out, std::string_view text, HtmlNul nul) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            case '\0':
                if (nul == HtmlNul::Replace) {
                    out += "\xEF\xBF\xBD";
                    break;
                }
                // A NUL that is kept goes on to the default case and is copied like an ordinary
                // byte.
                [[fallthrough]];
            default: out += c;
        }
    }
}

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    append_html_escaped(out, text);
    return out;
}

}  // namespace platform::text
