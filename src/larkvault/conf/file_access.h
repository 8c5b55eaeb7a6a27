#pragma once
// Path joining and whole-file reading with error texts in the form
// "open /x/lvwebconf.toml: permission denied".

#include <optional>
#include <string>
#include <string_view>

namespace larkvault::conf {

// "op path: reason", the reason being the system's text in lower case.
std::string OsErrorText(std::string_view op, std::string_view path, int err);

// dir and name with one separator between them.
std::string JoinPath(std::string_view dir, std::string_view name);

// The whole content of a file, or the error text in `error`.
std::optional<std::string> ReadWholeFile(const std::string& path, std::string& error);

}  // namespace larkvault::conf
