// A template's body as the executor runs it: one flat array of steps in
// place of the tree's nodes, made once by compile_tree (compile.cpp) and
// walked by the executor (exec.cpp) without allocating.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/template/parse/node.h"
#include "platform/template/value.h"

namespace platform::tmpl {

// One step of a flattened body. A branch's body follows it, then its else
// list from `mid`, and the step after the branch is at `next` (indices into
// the program).
struct Op {
    enum class Code : std::uint8_t { Text, Print, Escape, Action, If, With, Range, Template, Break, Continue, Other };
    Code code;
    std::uint32_t mid = 0, next = 0;
    union {
        struct {
            const char* p;
            std::size_t n;
        } text;
        const parse::Node* node;
    };
    // Escape: the action's escaping step, whose argument count was checked.
    Function::AppendStep step = nullptr;
    const void* step_data = nullptr;
    bool step_keeps_integers = false;
    // Print and Escape of a field chain (.A.B or $x.A.B): its names from
    // `from`, each also as the one copy of that text that every program
    // shares, so that map keys read before are known by their address.
    const std::vector<std::string>* ident = nullptr;
    const char* const* keys = nullptr;
    const parse::FieldCache* cache = nullptr;
    std::uint8_t from = 0;
};

struct Program {
    std::vector<Op> ops;
    std::vector<std::unique_ptr<const char*[]>> keys;
};

}  // namespace platform::tmpl
