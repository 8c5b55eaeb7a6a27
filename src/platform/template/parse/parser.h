// Builds the trees of one template text: the text's own template and every
// template it defines.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/template/parse/node.h"

namespace platform::tmpl::parse {

struct ParseResult {
    // In order of completion; the text's own template comes last.
    std::vector<std::unique_ptr<Tree>> trees;
    std::string error;  // "template: NAME:LINE: ..." when the text doesn't parse
};

// Nesting of control structures and parentheses deeper than this fails the
// parse; it keeps the parser, the executor and the tree's destruction within
// a small thread stack.
inline constexpr int kMaxNesting = 100;

// has_func tells whether a function of that name is registered; built-ins
// are known to the parser.
ParseResult parse_text(std::string_view name, std::string_view text,
                       const std::function<bool(std::string_view)>& has_func);

bool is_builtin_function(std::string_view name);

}  // namespace platform::tmpl::parse
