#pragma once
// Character classes of URL syntax that several parts of the URL layer share.
#include <string_view>

namespace platform::url::detail {

// The sub-delimiters: ! $ & ' ( ) * + , ; =
constexpr bool is_sub_delim(unsigned char c) noexcept {
    return c != 0 && std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}

// Whether `c` is one of `set`'s characters (never NUL).
constexpr bool is_one_of(unsigned char c, std::string_view set) noexcept {
    return c != 0 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace platform::url::detail
