#pragma once
// An answer the server writes itself, never reaching a handler, after which it
// closes the connection: malformed or too large requests.
#include <string>
#include <string_view>

namespace platform::http {

struct Refusal {
    int status = 400;
    std::string status_text;  // after the code in the status line: "Bad Request: missing required Host header"
    std::string body;         // the plain-text body

    // The whole answer: status line, "Content-Type: text/plain; charset=utf-8",
    // "Connection: close", the body.
    std::string bytes() const;
};

// "400 Bad Request" or "400 Bad Request: <reason>", with the same text as body.
Refusal bad_request(std::string_view reason = {});
// Any status with its standard text, the same text as body: "431 Request Header Fields Too Large".
Refusal refusal(int status, std::string_view reason = {});
// 501 for a transfer coding the server does not know.
Refusal unsupported_transfer_encoding();

}  // namespace platform::http
