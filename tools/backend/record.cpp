/*
 * Writes a Record as JSON key by key and reads the stored form back. metadata_json() and
 * parse_metadata() must agree on key names: a number under an unknown key silently keeps its
 * default. file_info_json() is built separately and adds two texts the Record does not hold.
 */
#include "backend/record.h"

#include <charconv>
#include <concepts>
#include <limits>
#include <map>

#include "backend/json.h"

namespace backend {

namespace {

void field(std::string& out, const char* key, std::string_view value) {
    // Text longer than the opening brace already holds a member, so a comma is due; the first call
    // on "{" adds none.
    out += out.size() > 1 ? "," : "";
    json::append_string(out, key);
    out += ':';
    json::append_string(out, value);
}

template <std::integral T>
void field(std::string& out, const char* key, T value) {
    out += out.size() > 1 ? "," : "";
    json::append_string(out, key);
    out += ':';
    out += std::to_string(value);
}

// The whole text must be a number that fits T. For days_valid, "30" gives 30, "30d" fails because
// parsing stops before the end, and "70000" fails because it exceeds 65535.
template <typename T>
bool number(const std::map<std::string, std::string>& m, const char* key, T& out) {
    auto it = m.find(key);
    if (it == m.end()) return true;  // absent: keep the default
    const std::string& s = it->second;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && p == s.data() + s.size();
}

std::string text_of(const std::map<std::string, std::string>& m, const char* key) {
    auto it = m.find(key);
    return it == m.end() ? std::string{} : it->second;
}

}  // namespace

std::string metadata_json(const Record& r) {
    std::string out = "{";
    field(out, "id", r.id);
    field(out, "file_name", r.file_name);
    field(out, "mime_type", r.mime_type);
    field(out, "description", r.description);
    field(out, "date_upload", r.date_upload);
    field(out, "date_last_view", r.date_last_view);
    field(out, "days_valid", r.days_valid);
    field(out, "file_size", r.file_size);
    field(out, "views", r.views);
    // text_of() reads a missing key back as empty, so leaving it out loses nothing.
    if (!r.delete_key.empty()) field(out, "delete_key", r.delete_key);
    out += "}\n";
    return out;
}

std::optional<Record> parse_metadata(std::string_view text) {
    std::map<std::string, std::string> m;
    if (!json::parse_flat_object(text, m)) return std::nullopt;
    Record r;
    r.id = text_of(m, "id");
    r.file_name = text_of(m, "file_name");
    r.mime_type = text_of(m, "mime_type");
    r.description = text_of(m, "description");
    r.delete_key = text_of(m, "delete_key");
    // Missing numbers are accepted, but a record without an id is refused.
    if (!number(m, "date_upload", r.date_upload) || !number(m, "date_last_view", r.date_last_view) ||
        !number(m, "days_valid", r.days_valid) || !number(m, "file_size", r.file_size) ||
        !number(m, "views", r.views) || r.id.empty())
        return std::nullopt;
    return r;
}

std::string file_info_json(const Record& r, std::string_view mime_image, std::string_view thumbnail,
                           bool upload_answer) {
    std::string out = "{";
    // Written by hand because field() would print a bool as 1. It also makes the text longer than
    // one character, so "id" gets its comma.
    if (upload_answer) out += "\"success\":true";
    field(out, "id", r.id);
    field(out, "file_name", r.file_name);
    field(out, "date_upload", r.date_upload);
    field(out, "date_last_view", r.date_last_view);
    field(out, "days_valid", r.days_valid);
    field(out, "file_size", r.file_size);
    field(out, "views", r.views);
    field(out, "mime_type", r.mime_type);
    field(out, "description", r.description);
    field(out, "mime_image", mime_image);
    field(out, "thumbnail", thumbnail);
    if (upload_answer && !r.delete_key.empty()) field(out, "delete_key", r.delete_key);
    out += '}';
    return out;
}

}  // namespace backend
