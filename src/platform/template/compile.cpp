// The compiler: a tree's nodes flattened into a program, branches as
// indices of the steps after them, and each field chain's names interned, so
// that the walker knows a map key it read before by its address.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/template/exec.h"
#include "platform/template/program.h"

namespace platform::tmpl {

namespace {

using namespace parse;

// Field names, one copy of each text for the process: few, and kept as
// long as any program may point at them.
const char* intern(const std::string& name) {
    // One pool serves every compilation, so threads compiling at the same time must take turns on
    // it.
    static std::mutex mu;
    static auto* pool = new std::unordered_set<std::string>;
    std::lock_guard lock(mu);
    // Set nodes do not move when the table grows, so the address stays good, and inserting a text
    // again yields the first copy's address. The pool is never destroyed.
    return pool->insert(name).first->data();
}

// Prepares the lookup names of a chain, starting at index `from`; earlier slots stay null. A
// variable chain of three names with from 1 fills keys[1] and keys[2]. A chain with nothing after
// `from`, or with more than 255 names, leaves the op without keys. The op points at the node's own
// ident and cache, so the node must outlive it.
void operand_keys(Program& prog, Op& op, const std::vector<std::string>& ident, const FieldCache& cache,
                  std::uint8_t from) {
    if (ident.size() <= from || ident.size() > 255) return;
    auto keys = std::make_unique<const char*[]>(ident.size());
    for (std::size_t i = from; i < ident.size(); ++i) keys[i] = intern(ident[i]);
    op.ident = &ident;
    op.keys = keys.get();
    op.cache = &cache;
    op.from = from;
    // Moving the owner leaves the array where it is, so op.keys remains valid for as long as the
    // program holds it.
    prog.keys.push_back(std::move(keys));
}

void emit(Program& prog, const Node& n);

void emit_list(Program& prog, const ListNode* l) {
    if (l)
        for (const auto& c : l->nodes) emit(prog, *c);
}

// Appends the steps of one node and, for branches, of its children in source order. Comments and
// empty texts yield no step, so step indices do not match node positions.
void emit(Program& prog, const Node& n) {
    std::vector<Op>& ops = prog.ops;
    Op op{};
    op.node = &n;
    switch (n.type()) {
        case NodeType::List: emit_list(prog, static_cast<const ListNode*>(&n)); return;
        case NodeType::Comment: return;
        case NodeType::Text: {
            const std::string& t = static_cast<const TextNode&>(n).text;
            if (t.empty()) return;
            op.code = Op::Code::Text;
            op.text = {t.data(), t.size()};
            ops.push_back(op);
            return;
        }
        case NodeType::Action: {
            const auto& a = static_cast<const ActionNode&>(n);
            // Every plan but General has its operand read here without a null check, so whatever
            // sets such a plan must set the operand too.
            if (a.plan != ActionNode::Plan::General) {
                if (const auto* f = a.operand->as<FieldNode>()) operand_keys(prog, op, f->ident, f->cache, 0);
                if (const auto* v = a.operand->as<VariableNode>()) operand_keys(prog, op, v->ident, v->cache, 1);
            }
            switch (a.plan) {
                case ActionNode::Plan::Print: op.code = Op::Code::Print; break;
                case ActionNode::Plan::Escape: {
                    op.code = Op::Code::Escape;
                    const Function& fn = *static_cast<const ActionNode&>(n).step->callee.func;
                    // A step that cannot take one argument fails at each execution.
                    if (fn.min_args <= 1 && (fn.max_args < 0 || fn.max_args >= 1)) {
                        op.step = fn.append_step;
                        op.step_data = fn.append_data.get();
                        op.step_keeps_integers = fn.step_keeps_integers;
                    }
                    break;
                }
                case ActionNode::Plan::General: op.code = Op::Code::Action; break;
            }
            ops.push_back(op);
            return;
        }
        case NodeType::If:
        case NodeType::With:
        case NodeType::Range: {
            const auto& b = static_cast<const BranchNode&>(n);
            op.code = n.type() == NodeType::If     ? Op::Code::If
                      : n.type() == NodeType::With ? Op::Code::With
                                                   : Op::Code::Range;
            // An if of one field chain only looks at its value.
            const PipeNode& p = *b.pipe;
            // A declaration, a second command or a second argument rules this out: `if .User.Name`
            // gets keys, `if eq .A 1` does not, though both become If steps.
            if (op.code == Op::Code::If && p.decl.empty() && p.cmds.size() == 1 && p.cmds[0]->args.size() == 1) {
                const Node& first = *p.cmds[0]->args[0];
                if (const auto* f = first.as<FieldNode>()) operand_keys(prog, op, f->ident, f->cache, 0);
                if (const auto* v = first.as<VariableNode>()) operand_keys(prog, op, v->ident, v->cache, 1);
            }
            // The step is found again by index because emitting the children can reallocate the
            // vector and would leave a reference dangling.
            const std::size_t at = ops.size();
            ops.push_back(op);
            emit_list(prog, b.list.get());
            // mid is where the else part starts and next is the step after the whole branch. An If
            // at 4 with two body steps and one else step gets mid 7 and next 8; without an else
            // both are 7.
            ops[at].mid = static_cast<std::uint32_t>(ops.size());
            emit_list(prog, b.else_list.get());
            ops[at].next = static_cast<std::uint32_t>(ops.size());
            return;
        }
        case NodeType::Template: op.code = Op::Code::Template; break;
        case NodeType::Break: op.code = Op::Code::Break; break;
        case NodeType::Continue: op.code = Op::Code::Continue; break;
        default: op.code = Op::Code::Other; break;
    }
    ops.push_back(op);
}

}  // namespace

// A tree without a root gives an empty program. Steps keep raw pointers to the tree's nodes, so
// the tree must outlive the program.
std::shared_ptr<const Program> compile_tree(const parse::Tree& tree) {
    auto p = std::make_shared<Program>();
    emit_list(*p, tree.root.get());
    return p;
}

}  // namespace platform::tmpl
