// Walks a parsed tree with a data value and writes the output.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/template/error.h"
#include "platform/template/parse/node.h"
#include "platform/template/value.h"
#include "platform/template/writer.h"

namespace platform::tmpl {

// Template calls and control structures nested deeper than this, counted
// together, fail the execution: a run stays within a small thread stack.
inline constexpr int kMaxExecDepth = 1000;

// What the executor needs from the set: templates and functions by name.
class ExecScope {
public:
    virtual ~ExecScope() = default;
    virtual const parse::Tree* find_template(std::string_view name) const = 0;
    virtual const Function* find_func(std::string_view name) const = 0;
};

Error execute_tree(const ExecScope& scope, const parse::Tree& tree, Writer& out, const Value& data);

// The tree's body as one array of steps, which the executor walks instead of
// the nodes. Made once its names are resolved, before the tree is published;
// the tree must not change afterwards.
std::shared_ptr<const Program> compile_tree(const parse::Tree& tree);

}  // namespace platform::tmpl
