/*
 * Escapes text for HTML content and quoted attributes in one pass. Text that is already escaped is
 * escaped again: "&lt;" becomes "&amp;lt;".
 */
#include "larkvault/webcontroller/webcontroller.h"

namespace larkvault::webcontroller {

std::string htmlEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 16);
    for (char c : s) {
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

}  // namespace larkvault::webcontroller
