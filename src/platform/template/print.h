// Values written out in their default text forms: what {{.}} prints and
// what print, println and printf's %v produce.
#pragma once

#include <span>
#include <string>

#include "platform/template/value.h"

namespace platform::tmpl {

// The default form of one value: numbers in decimal (floats in their
// shortest form), lists as "[a b]", maps as "map[k:v]", records as their
// field values in order between braces, nil as "<nil>".
void print_value(std::string& out, const Value& v);

// Operands concatenated, with a space between two operands when neither is a
// string.
void sprint(std::string& out, std::span<const Value> args);
// Operands separated by spaces, then a newline.
void sprintln(std::string& out, std::span<const Value> args);

}  // namespace platform::tmpl
