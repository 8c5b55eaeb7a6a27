#pragma once
// File identifiers: random, URL-safe, and the only thing from a request that
// ever becomes part of a path on disk.
#include <string>
#include <string_view>

namespace backend {

inline constexpr std::size_t kIdLength = 10;
inline constexpr std::size_t kMaxIdLength = 64;

// A fresh identifier of kIdLength letters and digits.
std::string new_id();

// A fresh secret of 32 letters and digits straight from the system's
// random source (about 190 bits), for keys that must not be guessed.
std::string new_secret();

// True when `a` equals `b`, taking as long whatever their bytes are.
bool same_secret(std::string_view a, std::string_view b);

// True for 1 to kMaxIdLength characters from A-Z, a-z, 0-9, "-" and "_".
// Anything else (dots, slashes, percent signs, NUL) could name another path.
bool valid_id(std::string_view id);

}  // namespace backend
