// Values written as JavaScript expressions: JSON-like literals.
#pragma once

#include <span>
#include <string>

#include "platform/template/value.h"

namespace platform::tmpl::escape {

// Appends the values as one JavaScript expression: JS content as it is,
// JSStr content quoted, anything else as JSON, padded with spaces where it
// could run into the code around it.
void js_value_escape(std::string& out, std::span<const Value> args);

}  // namespace platform::tmpl::escape
