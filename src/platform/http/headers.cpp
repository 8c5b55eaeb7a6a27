/*
 * Keeps fields in one vector in the order they were added, and finds them by a linear scan that
 * ignores ASCII case in names. Lookups return views into the stored strings, so a later set, add
 * or del can leave them dangling. Neither set nor add calls valid_field_value.
 */
#include "platform/http/headers.h"

#include <algorithm>

#include "platform/text/ascii.h"

namespace platform::http {

bool iequals(std::string_view a, std::string_view b) noexcept { return platform::text::equal_fold(a, b); }

bool valid_field_value(std::string_view v) noexcept {
    // Unsigned, so obs-text passes: 0xE9 is 233 here, but would be negative as a signed char and
    // fail the 0x20 test.
    for (unsigned char c : v)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

void Headers::set(std::string_view name, std::string_view value) {
    for (auto it = fields_.begin(); it != fields_.end(); ++it) {
        if (iequals(it->first, name)) {
            it->second.assign(value);
            // The first match keeps its place and spelling; only later duplicates go: A, B, a
            // becomes A, B.
            fields_.erase(std::remove_if(it + 1, fields_.end(), [&](const Field& f) { return iequals(f.first, name); }),
                          fields_.end());
            return;
        }
    }
    add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
    // An answer's handful of fields in one allocation, not three or four.
    if (fields_.capacity() == 0) fields_.reserve(8);
    fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::del(std::string_view name) {
    fields_.erase(
        std::remove_if(fields_.begin(), fields_.end(), [&](const Field& f) { return iequals(f.first, name); }),
        fields_.end());
}

bool Headers::has(std::string_view name) const noexcept { return get(name).has_value(); }

std::optional<std::string_view> Headers::get(std::string_view name) const noexcept {
    for (const auto& f : fields_)
        if (iequals(f.first, name)) return std::string_view(f.second);
    return std::nullopt;
}

std::string_view Headers::value(std::string_view name) const noexcept {
    auto v = get(name);
    // A missing field and one stored empty look alike here; has() tells them apart.
    return v ? *v : std::string_view();
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& f : fields_)
        if (iequals(f.first, name)) out.emplace_back(f.second);
    return out;
}

}  // namespace platform::http
