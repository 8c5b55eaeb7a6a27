#pragma once
// An ordered multimap of header fields with case-insensitive names.
// Names keep the spelling they were added with; lookups ignore ASCII case.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

bool iequals(std::string_view a, std::string_view b) noexcept;

// Field values: visible bytes, obs-text, space and tab.
bool valid_field_value(std::string_view v) noexcept;

class Headers {
public:
    using Field = std::pair<std::string, std::string>;

    // Replaces every field of that name with one field.
    void set(std::string_view name, std::string_view value);
    // Appends a field, keeping existing ones of the same name.
    void add(std::string_view name, std::string_view value);
    void del(std::string_view name);

    bool has(std::string_view name) const noexcept;
    // The first value of that name, if any.
    std::optional<std::string_view> get(std::string_view name) const noexcept;
    // The first value of that name, or the empty text.
    std::string_view value(std::string_view name) const noexcept;
    std::vector<std::string_view> values(std::string_view name) const;

    const std::vector<Field>& fields() const noexcept { return fields_; }
    bool empty() const noexcept { return fields_.empty(); }
    void clear() noexcept { fields_.clear(); }

private:
    std::vector<Field> fields_;
};

}  // namespace platform::http
