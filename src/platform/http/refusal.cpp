/*
 * Builds complete error answers as text: the factory functions fill in the status, its text and
 * the body, and bytes() joins them. No Content-Length is sent, so the end of the connection marks
 * the end of the body.
 */
#include "platform/http/refusal.h"

#include "platform/http/status_text.h"

namespace platform::http {

std::string Refusal::bytes() const {
    std::string out;
    // The fixed text takes 77 bytes with a three-digit status, so 96 avoids a reallocation.
    out.reserve(96 + status_text.size() + body.size());
    out += "HTTP/1.1 ";
    out += std::to_string(status);
    out += ' ';
    out += status_text;
    out += "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

Refusal refusal(int status, std::string_view reason) {
    Refusal r;
    r.status = status;
    r.status_text = std::string(status_text(status));
    if (!reason.empty()) {
        r.status_text += ": ";
        r.status_text += reason;
    }
    r.body = std::to_string(status) + " " + r.status_text;
    return r;
}

Refusal bad_request(std::string_view reason) { return refusal(400, reason); }

Refusal unsupported_transfer_encoding() {
    Refusal r;
    r.status = 501;
    r.status_text = "Not Implemented";
    r.body = "Unsupported transfer encoding";
    return r;
}

}  // namespace platform::http
