// The parse tree of one template. Nodes own their children; every node can be
// deep-copied, and pipelines and texts may be rewritten after parsing (the HTML
// escaper appends escaping commands and edits text).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/template/value.h"

namespace platform::tmpl {
struct Program;
}  // namespace platform::tmpl

namespace platform::tmpl::parse {

// Line from 1; col is the byte offset within the line, from 0, as errors show it.
struct Pos {
    int line = 1;
    int col = 0;
};

enum class NodeType : std::uint8_t {
    List,
    Text,
    Comment,
    Action,
    Pipe,
    Command,
    Identifier,
    Variable,
    Dot,
    Nil,
    Field,
    Chain,
    Bool,
    Number,
    String,
    If,
    Range,
    With,
    Template,
    Break,
    Continue,
};

class Node {
public:
    Node(NodeType type, Pos pos) : type_(type), pos_(pos) {}
    virtual ~Node() = default;
    Node(const Node&) = default;
    Node& operator=(const Node&) = delete;

    NodeType type() const noexcept { return type_; }
    Pos pos() const noexcept { return pos_; }
    void set_pos(Pos p) noexcept { pos_ = p; }

    virtual std::unique_ptr<Node> clone() const = 0;
    // The node written back as template text, as error messages quote it.
    virtual void write(std::string& out) const = 0;
    std::string to_string() const {
        std::string s;
        write(s);
        return s;
    }

    // Checked downcast: nullptr when the node is of another type.
    template <class T>
    T* as() noexcept {
        return type_ == T::kType ? static_cast<T*>(this) : nullptr;
    }
    template <class T>
    const T* as() const noexcept {
        return type_ == T::kType ? static_cast<const T*>(this) : nullptr;
    }

private:
    NodeType type_;
    Pos pos_;
};

using NodePtr = std::unique_ptr<Node>;

template <class T>
std::unique_ptr<T> clone_of(const std::unique_ptr<T>& p) {
    return p ? std::unique_ptr<T>(static_cast<T*>(p->clone().release())) : nullptr;
}

#define LV_TMPL_NODE(Cls, Kind)                                                           \
    static constexpr NodeType kType = NodeType::Kind;                                     \
    std::unique_ptr<Node> clone() const override { return std::make_unique<Cls>(*this); } \
    void write(std::string& out) const override;

class ListNode final : public Node {
public:
    explicit ListNode(Pos pos) : Node(kType, pos) {}
    ListNode(const ListNode& o) : Node(o) {
        nodes.reserve(o.nodes.size());
        for (const auto& n : o.nodes) nodes.push_back(n->clone());
    }
    LV_TMPL_NODE(ListNode, List)
    std::vector<NodePtr> nodes;
};

class TextNode final : public Node {
public:
    TextNode(Pos pos, std::string t) : Node(kType, pos), text(std::move(t)) {}
    LV_TMPL_NODE(TextNode, Text)
    std::string text;
};

// Kept in the tree so that a body of only comments and blanks counts as empty.
class CommentNode final : public Node {
public:
    CommentNode(Pos pos, std::string t) : Node(kType, pos), text(std::move(t)) {}
    LV_TMPL_NODE(CommentNode, Comment)
    std::string text;  // "/* ... */"
};

class CommandNode;

// The record field that each name of a field chain found the last time it
// was read, so that the next read of a record of that type finds it without
// comparing names. Only a hint, shared by every thread that executes the
// tree; a copy starts empty.
class FieldCache {
public:
    static constexpr std::size_t kSlots = 4;
    FieldCache() = default;
    FieldCache(const FieldCache&) noexcept {}
    FieldCache& operator=(const FieldCache&) = delete;
    const RecordField* get(std::size_t i) const noexcept {
        return i < kSlots ? slots_[i].load(std::memory_order_relaxed) : nullptr;
    }
    void set(std::size_t i, const RecordField* f) const noexcept {
        if (i < kSlots) slots_[i].store(f, std::memory_order_relaxed);
    }

private:
    mutable std::atomic<const RecordField*> slots_[kSlots]{};
};

// $x.A.B; ident[0] is the variable's name including "$".
class VariableNode final : public Node {
public:
    VariableNode(Pos pos, std::vector<std::string> id) : Node(kType, pos), ident(std::move(id)) {}
    LV_TMPL_NODE(VariableNode, Variable)
    std::vector<std::string> ident;
    FieldCache cache;
};

class PipeNode final : public Node {
public:
    explicit PipeNode(Pos pos) : Node(kType, pos) {}
    PipeNode(const PipeNode& o);
    LV_TMPL_NODE(PipeNode, Pipe)
    bool is_assign = false;  // "=" rather than ":="
    std::vector<std::unique_ptr<VariableNode>> decl;
    std::vector<std::unique_ptr<CommandNode>> cmds;
};

class IdentifierNode;

class ActionNode final : public Node {
public:
    ActionNode(Pos pos, std::unique_ptr<PipeNode> p) : Node(kType, pos), pipe(std::move(p)) {}
    ActionNode(const ActionNode& o) : Node(o), pipe(clone_of(o.pipe)) {}
    LV_TMPL_NODE(ActionNode, Action)
    std::unique_ptr<PipeNode> pipe;

    // The usual actions, recognised when the tree is published: a field,
    // variable or dot printed as it is, or handed to one escaping step. A copy
    // starts as General, its pipeline may still change.
    enum class Plan : std::uint8_t { General, Print, Escape };
    Plan plan = Plan::General;
    const Node* operand = nullptr;         // Print and Escape
    const IdentifierNode* step = nullptr;  // Escape: a function with an append step
};

// One stage of a pipeline: an operand or a function name, then arguments.
class CommandNode final : public Node {
public:
    explicit CommandNode(Pos pos) : Node(kType, pos) {}
    CommandNode(const CommandNode& o) : Node(o) {
        args.reserve(o.args.size());
        for (const auto& a : o.args) args.push_back(a->clone());
    }
    LV_TMPL_NODE(CommandNode, Command)
    std::vector<NodePtr> args;
};

// What a function name stands for, worked out once when its tree is
// published, so that executing it looks nothing up by name.
struct Callee {
    enum class Kind : std::uint8_t { Unresolved, Registered, Builtin, And, Or };
    using BuiltinFn = Value (*)(std::span<const Value> args, std::string& error);
    Kind kind = Kind::Unresolved;
    int min_args = 0, max_args = -1;  // for built-ins
    const Function* func = nullptr;   // Registered
    BuiltinFn builtin = nullptr;      // Builtin
};

// A function name.
class IdentifierNode final : public Node {
public:
    IdentifierNode(Pos pos, std::string id) : Node(kType, pos), ident(std::move(id)) {}
    LV_TMPL_NODE(IdentifierNode, Identifier)
    std::string ident;
    Callee callee;
};

class DotNode final : public Node {
public:
    explicit DotNode(Pos pos) : Node(kType, pos) {}
    LV_TMPL_NODE(DotNode, Dot)
};

class NilNode final : public Node {
public:
    explicit NilNode(Pos pos) : Node(kType, pos) {}
    LV_TMPL_NODE(NilNode, Nil)
};

// .A.B (names without the dots).
class FieldNode final : public Node {
public:
    FieldNode(Pos pos, std::vector<std::string> id) : Node(kType, pos), ident(std::move(id)) {}
    LV_TMPL_NODE(FieldNode, Field)
    std::vector<std::string> ident;
    FieldCache cache;
};

// (pipeline).A.B or another operand followed by fields.
class ChainNode final : public Node {
public:
    ChainNode(Pos pos, NodePtr n) : Node(kType, pos), node(std::move(n)) {}
    ChainNode(const ChainNode& o) : Node(o), node(o.node->clone()), field(o.field) {}
    LV_TMPL_NODE(ChainNode, Chain)
    NodePtr node;
    std::vector<std::string> field;
    FieldCache cache;
};

class BoolNode final : public Node {
public:
    BoolNode(Pos pos, bool v) : Node(kType, pos), value(v) {}
    LV_TMPL_NODE(BoolNode, Bool)
    bool value;
};

// A numeric constant; each flag says whether the text has an exact value of
// that kind.
class NumberNode final : public Node {
public:
    NumberNode(Pos pos, std::string t) : Node(kType, pos), text(std::move(t)) {}
    LV_TMPL_NODE(NumberNode, Number)
    bool is_int = false;
    bool is_uint = false;
    bool is_float = false;
    bool is_char = false;  // 'x'
    std::int64_t int_value = 0;
    std::uint64_t uint_value = 0;
    double float_value = 0;
    std::string text;
    Value value;  // the constant as an operand: int, or float64 for floats, or int32 for characters
};

class StringNode final : public Node {
public:
    StringNode(Pos pos, std::string q, std::string t)
        : Node(kType, pos), quoted(std::move(q)), text(std::move(t)), value(text) {}
    LV_TMPL_NODE(StringNode, String)
    std::string quoted;  // as written, quotes included
    std::string text;    // unquoted
    Value value;
};

// if, range and with.
class BranchNode : public Node {
public:
    BranchNode(NodeType t, Pos pos) : Node(t, pos) {}
    BranchNode(const BranchNode& o)
        : Node(o), pipe(clone_of(o.pipe)), list(clone_of(o.list)), else_list(clone_of(o.else_list)) {}
    std::unique_ptr<PipeNode> pipe;
    std::unique_ptr<ListNode> list;
    std::unique_ptr<ListNode> else_list;  // may be null

protected:
    void write_branch(std::string& out, std::string_view keyword) const;
};

class IfNode final : public BranchNode {
public:
    explicit IfNode(Pos pos) : BranchNode(kType, pos) {}
    LV_TMPL_NODE(IfNode, If)
};

class RangeNode final : public BranchNode {
public:
    explicit RangeNode(Pos pos) : BranchNode(kType, pos) {}
    LV_TMPL_NODE(RangeNode, Range)
};

class WithNode final : public BranchNode {
public:
    explicit WithNode(Pos pos) : BranchNode(kType, pos) {}
    LV_TMPL_NODE(WithNode, With)
};

struct Tree;

// {{template "name" pipeline}}; pipe may be null.
class TemplateNode final : public Node {
public:
    TemplateNode(Pos pos, std::string n) : Node(kType, pos), name(std::move(n)) {}
    TemplateNode(const TemplateNode& o) : Node(o), name(o.name), pipe(clone_of(o.pipe)) {}
    LV_TMPL_NODE(TemplateNode, Template)
    std::string name;
    std::unique_ptr<PipeNode> pipe;
    // The set's slot for the template of that name, set when the tree is
    // published (a copy starts without it: its name may still change).
    const std::atomic<const Tree*>* target = nullptr;
};

class BreakNode final : public Node {
public:
    explicit BreakNode(Pos pos) : Node(kType, pos) {}
    LV_TMPL_NODE(BreakNode, Break)
};

class ContinueNode final : public Node {
public:
    explicit ContinueNode(Pos pos) : Node(kType, pos) {}
    LV_TMPL_NODE(ContinueNode, Continue)
};

#undef LV_TMPL_NODE

inline PipeNode::PipeNode(const PipeNode& o) : Node(o), is_assign(o.is_assign) {
    decl.reserve(o.decl.size());
    for (const auto& d : o.decl) decl.push_back(clone_of(d));
    cmds.reserve(o.cmds.size());
    for (const auto& c : o.cmds) cmds.push_back(clone_of(c));
}

// One named template's body.
struct Tree {
    std::string name;        // the template's name
    std::string parse_name;  // the name of the template whose text held it (for error locations)
    std::unique_ptr<ListNode> root;
    // The body as the executor runs it, made when the tree is published; a
    // copy starts without it.
    std::shared_ptr<const Program> program;

    std::unique_ptr<Tree> clone() const {
        auto t = std::make_unique<Tree>();
        t->name = name;
        t->parse_name = parse_name;
        t->root = clone_of(root);
        return t;
    }
};

// True when a body holds nothing but blanks and comments.
bool is_empty_tree(const Node* n) noexcept;

}  // namespace platform::tmpl::parse
