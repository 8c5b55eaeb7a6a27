#pragma once
// multipart/form-data bodies (RFC 7578), as browsers send file forms.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace backend {

struct FormPart {
    std::string name;                     // the field name
    std::optional<std::string> filename;  // present for file fields
    std::string content_type;             // the part's Content-Type, if any
    std::string_view body;                // points into the request body
};

// The boundary parameter of a multipart/form-data Content-Type, or nothing
// when the value is another type or has no usable boundary.
std::optional<std::string> form_boundary(std::string_view content_type);

// Splits `body` into its parts. On a malformed body returns false and says
// why in `error`.
bool parse_form(std::string_view body, std::string_view boundary, std::vector<FormPart>& parts, std::string& error);

}  // namespace backend
