/*
 * Escapes five HTML-special characters in a single pass, so the ampersands it writes stay as they
 * are, while text already escaped gets escaped again.
 */
#include "platform/http/html_escape.h"

namespace platform::http {

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace platform::http
