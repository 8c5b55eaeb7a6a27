// The language's own functions, with the argument checks and failure
// messages template authors know.
#pragma once

#include <span>
#include <string>

#include "platform/template/value.h"

namespace platform::tmpl::builtins {

// Each returns the result, or sets error (the text after "error calling NAME: ").
using Builtin = Value (*)(std::span<const Value> args, std::string& error);

// nullptr when name is not a built-in; and/or are handled by the executor.
Builtin find(std::string_view name, int& min_args, int& max_args);

void js_escape(std::string& out, std::string_view s);
void query_escape(std::string& out, std::string_view s);

}  // namespace platform::tmpl::builtins
