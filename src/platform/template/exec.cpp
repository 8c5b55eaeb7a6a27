// The walker: runs a tree's program over a data value, writing as it goes.
// Variables and scratch text live in buffers the thread keeps between runs,
// so that a page allocates nothing of its own.
#include "platform/template/exec.h"

#include <algorithm>
#include <charconv>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "platform/template/builtins.h"
#include "platform/template/map_cache.h"
#include "platform/template/print.h"
#include "platform/template/program.h"
#include "platform/template/stack_budget.h"

namespace platform::tmpl {

namespace {

using namespace parse;

struct ExecFailure {
    std::string message;
};
struct WriteFailure {};

enum class Flow { Normal, Break, Continue };

// A call's arguments: on the stack for the usual few, on the heap beyond.
// Only the slots in use are constructed.
class Args {
public:
    Args() = default;
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;
    ~Args() {
        for (std::size_t i = 0; i < std::min(n_, kInline); ++i) slot(i)->~Value();
    }

    void push(Value v) {
        if (n_ < kInline)
            new (slot(n_)) Value(std::move(v));
        else
            heap_.push_back(std::move(v));
        ++n_;
    }
    void nothing_to_nil() {
        for (std::size_t i = 0; i < n_; ++i)
            if (at(i).is_nothing()) at(i) = Value::nil();
    }
    std::span<const Value> span() {
        if (n_ <= kInline) return {slot(0), n_};
        if (heap_.size() < n_) {
            // Past the inline slots the arguments move to the heap, in order.
            std::vector<Value> all;
            all.reserve(n_);
            for (std::size_t i = 0; i < kInline; ++i) all.push_back(*slot(i));
            for (auto& v : heap_) all.push_back(std::move(v));
            heap_ = std::move(all);
        }
        return heap_;
    }

private:
    static constexpr std::size_t kInline = 4;
    Value* slot(std::size_t i) { return std::launder(reinterpret_cast<Value*>(storage_) + i); }
    Value& at(std::size_t i) { return i < kInline ? *slot(i) : heap_[i - kInline]; }
    alignas(Value) unsigned char storage_[kInline * sizeof(Value)];
    std::vector<Value> heap_;
    std::size_t n_ = 0;
};

// What an escaping step sees for no value at all.
const Value kNil = Value::nil();
// The owner of a field read only for the action that reads it.
constinit const std::shared_ptr<const void> kNoOwner;

class State;

// The variable stack and the text buffer of an execution, kept by the
// thread between executions so that a page allocates neither; an execution
// started from inside another (by a function) takes the next pair.
struct Buffers;
Buffers* take_buffers();
void give_back(Buffers* b);

class State {
public:
    State(const ExecScope& scope, Writer& out);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void run(const Tree& tree, const Value& data) {
        vars_.push_back({"$", data});
        run_tree(tree, data);
    }

private:
    // boxed: the value was read out of a list or map, whose elements a
    // template author knows as interface {} whatever they hold; messages name
    // that type for them.
    struct Var {
        std::string_view name;
        Value value;
        bool boxed = false;
    };

    // --- errors ---
    void at(const Node* n) { node_ = n; }

    [[noreturn]] void fail(std::string_view msg) {
        std::string m = "template: ";
        m += tree_->parse_name;
        if (node_) {
            Pos p = node_->pos();
            m += ':';
            m += std::to_string(p.line);
            m += ':';
            m += std::to_string(p.col);
            m += ": executing \"";
            m += tree_->name;
            m += "\" at <";
            // The whole action, however long: the log line is where it is read.
            node_->write(m);
            m += ">: ";
        } else {
            m += ": executing \"";
            m += tree_->name;
            m += "\": ";
        }
        m += msg;
        throw ExecFailure{std::move(m)};
    }

    void write(std::string_view s) {
        if (!s.empty() && !out_.write(s)) throw WriteFailure{};
    }

    // Nested control structures and template calls share one bound, so that
    // recursion cannot exhaust the thread's stack.
    void enter(const Node& n) {
        if (++depth_ > kMaxExecDepth) {
            at(&n);
            fail("exceeded maximum template depth (" + std::to_string(kMaxExecDepth) + ")");
        }
        if (stack_.exceeded()) {
            at(&n);
            fail("exceeded maximum template depth (stack)");
        }
    }

    // --- walking ---
    // A tree that was never published has no program: it gets one for this run.
    Flow run_tree(const Tree& tree, const Value& dot) {
        tree_ = &tree;
        if (tree.program) {
            ops_ = tree.program->ops.data();
            return run_ops(dot, 0, static_cast<std::uint32_t>(tree.program->ops.size()));
        }
        std::shared_ptr<const Program> own = compile_tree(tree);
        ops_ = own->ops.data();
        return run_ops(dot, 0, static_cast<std::uint32_t>(own->ops.size()));
    }

    Flow run_ops(const Value& dot, std::uint32_t from, std::uint32_t to) {
        const Op* const ops = ops_;
        for (std::uint32_t i = from; i < to;) {
            const Op& op = ops[i];
            switch (op.code) {
                case Op::Code::Text:
                    write(std::string_view(op.text.p, op.text.n));
                    ++i;
                    continue;
                case Op::Code::Print:
                    print_action(dot, op);
                    ++i;
                    continue;
                case Op::Code::Escape:
                    escape_action(dot, op);
                    ++i;
                    continue;
                case Op::Code::Action:
                    action(dot, static_cast<const ActionNode&>(*op.node));
                    ++i;
                    continue;
                case Op::Code::If:
                case Op::Code::With: {
                    enter(*op.node);
                    Flow f = if_or_with(dot, static_cast<const BranchNode&>(*op.node), i);
                    --depth_;
                    if (f != Flow::Normal) return f;
                    i = op.next;
                    continue;
                }
                case Op::Code::Range: {
                    enter(*op.node);
                    Flow f = range(dot, static_cast<const RangeNode&>(*op.node), i);
                    --depth_;
                    if (f != Flow::Normal) return f;
                    i = op.next;
                    continue;
                }
                case Op::Code::Template:
                    enter(*op.node);
                    template_call(dot, static_cast<const TemplateNode&>(*op.node));
                    --depth_;
                    ++i;
                    continue;
                case Op::Code::Break: return Flow::Break;
                case Op::Code::Continue: return Flow::Continue;
                case Op::Code::Other: at(op.node); fail("unknown node: " + op.node->to_string());
            }
        }
        return Flow::Normal;
    }

    // The actions are kept out of run_ops, whose frame is on the stack once
    // per nesting level.
    [[gnu::noinline]] void print_action(const Value& dot, const Op& op) {
        const auto& a = static_cast<const ActionNode&>(*op.node);
        at(a.pipe.get());
        const Value& v = op.keys ? op_operand(dot, op, *a.operand) : operand(dot, *a.operand);
        // A nil that comes out of a pipeline is no value at all.
        print(a, v.is_nil() ? kNothing : v);
    }

    [[gnu::noinline]] void escape_action(const Value& dot, const Op& op) {
        const auto& a = static_cast<const ActionNode&>(*op.node);
        at(a.pipe.get());
        const Value& v = op.keys ? op_operand(dot, op, *a.operand) : operand(dot, *a.operand);
        if (!op.step) {
            const Function& fn = *a.step->callee.func;
            at(a.step);
            check_arity(a.step->ident, 1, fn.min_args, fn.max_args);
        }
        if (op.step_keeps_integers && v.is_integer()) return write_integer(v);
        scratch_.clear();
        write(op.step(op.step_data, std::span<const Value>(v.is_nothing() ? &kNil : &v, 1), scratch_));
    }

    [[gnu::noinline]] void action(const Value& dot, const ActionNode& a) {
        const PipeNode& p = *a.pipe;
        if (p.decl.empty()) {
            const CommandNode& last = *p.cmds.back();
            if (const auto* id = last.args[0]->as<IdentifierNode>()) {
                const Function* fn = registered(*id);
                if (fn && (fn->append_step || fn->append)) return append_call(dot, p, *fn, *id);
            }
        }
        Value v = pipeline(dot, p);
        if (p.decl.empty()) print(a, v);
    }

    // The operand of a planned action (a field chain, a variable or dot)
    // without a copy: where it lives, or held_ for a record's field, which then
    // borrows its text without owning it. Valid while the action runs, which
    // only prints or escapes it.
    const Value& operand(const Value& dot, const Node& first) {
        switch (first.type()) {
            case NodeType::Field: {
                const auto& f = static_cast<const FieldNode&>(first);
                at(&f);
                return *field_ref(dot, dot_boxed_, &f, f.ident, 0, f.cache);
            }
            case NodeType::Variable: {
                const auto& v = static_cast<const VariableNode&>(first);
                at(&v);
                const Var& val = var(v.ident[0]);
                return v.ident.size() == 1 ? val.value : *field_ref(val.value, val.boxed, &v, v.ident, 1, v.cache);
            }
            default: at(&first); return dot;  // dot
        }
    }

    // operand() for a field chain with its names interned: a map's key is
    // matched with the last one by its address.
    const Value& op_operand(const Value& dot, const Op& op, const Node& first) {
        at(&first);
        const Value* cur = &dot;
        bool boxed = dot_boxed_;
        if (op.from == 1) {
            const Var& val = var((*op.ident)[0]);
            cur = &val.value;
            boxed = val.boxed;
        }
        const std::vector<std::string>& ident = *op.ident;
        bool rooted = true;
        for (std::size_t i = op.from; i < ident.size(); ++i) {
            const Value& recv = *cur;
            const bool from_map = recv.kind() == Value::Kind::Map;
            if (from_map) {
                cur = maps_.map_key(recv, op.keys[i], ident[i].size());
            } else {
                cur = field_fast(recv, boxed, ident[i], &first, held_, *op.cache, i, !rooted);
                if (cur == &held_) rooted = false;
            }
            boxed = from_map;
        }
        return *cur;
    }

    const Value* field_ref(const Value& start, bool boxed, const Node* n, const std::vector<std::string>& ident,
                           std::size_t from, const FieldCache& cache) {
        const Value* cur = &start;
        // Past a value made in held_, what follows may live only as long as
        // held_ does: from there on fields share the ownership.
        bool rooted = true;
        for (std::size_t i = from; i < ident.size(); ++i) {
            bool from_map = cur->kind() == Value::Kind::Map;
            cur = field_fast(*cur, boxed, ident[i], n, held_, cache, i, !rooted);
            if (cur == &held_) rooted = false;
            boxed = from_map;
        }
        return cur;
    }

    // A printing pipeline whose last function appends its text itself.
    void append_call(const Value& dot, const PipeNode& p, const Function& fn, const IdentifierNode& id) {
        at(&p);
        Value v;
        bool have = false;
        for (std::size_t i = 0; i + 1 < p.cmds.size(); ++i) {
            v = command(dot, *p.cmds[i], have ? &v : nullptr);
            have = true;
        }
        const CommandNode& last = *p.cmds.back();
        at(&id);
        check_arity(id.ident, last.args.size() - 1 + (have ? 1 : 0), fn.min_args, fn.max_args);
        if (fn.append_step && have && last.args.size() == 1) {
            // The usual escaped action: one value into one escaping step.
            if (v.is_nothing()) v = Value::nil();
            scratch_.clear();
            write(fn.append_step(fn.append_data.get(), std::span<const Value>(&v, 1), scratch_));
            return;
        }
        Args args;
        eval_args(args, dot, last, nullptr, false, false);
        if (have) args.push(std::move(v));
        args.nothing_to_nil();
        scratch_.clear();
        if (fn.append_step) {
            write(fn.append_step(fn.append_data.get(), args.span(), scratch_));
            return;
        }
        std::string err = fn.append(args.span(), scratch_);
        if (!err.empty()) {
            at(&last);
            fail("error calling " + id.ident + ": " + err);
        }
        write(scratch_);
    }

    // self: the branch's step in the program.
    [[gnu::noinline]] Flow if_or_with(const Value& dot, const BranchNode& b, std::uint32_t self) {
        const Op& op = ops_[self];
        std::size_t mark = vars_.size();
        if (op.keys) {
            at(b.pipe.get());
            const bool yes = truth(op_operand(dot, op, *b.pipe->cmds[0]->args[0]));
            Flow f = yes ? run_ops(dot, self + 1, op.mid) : run_ops(dot, op.mid, op.next);
            pop_vars(mark);
            return f;
        }
        Value v = pipeline(dot, *b.pipe);
        Flow f = Flow::Normal;
        if (truth(v)) {
            if (b.type() == NodeType::With) {
                bool outer_boxed = dot_boxed_;
                dot_boxed_ = false;
                f = run_ops(v, self + 1, op.mid);
                dot_boxed_ = outer_boxed;
            } else {
                f = run_ops(dot, self + 1, op.mid);
            }
        } else {
            f = run_ops(dot, op.mid, op.next);
        }
        pop_vars(mark);
        return f;
    }

    [[gnu::noinline]] Flow range(const Value& dot, const RangeNode& r, std::uint32_t self) {
        const std::uint32_t body = self + 1, mid = ops_[self].mid, end = ops_[self].next;
        std::size_t outer = vars_.size();
        at(&r);
        Value v = pipeline(dot, *r.pipe);
        std::size_t mark = vars_.size();
        const auto& decl = r.pipe->decl;
        auto one = [&](const Value& index, const Value& elem) -> bool {
            if (!decl.empty()) {
                if (r.pipe->is_assign) {
                    if (decl.size() > 1) {
                        set_var(decl[0]->ident[0], index, false);
                        set_var(decl[1]->ident[0], elem, true);
                    } else {
                        set_var(decl[0]->ident[0], elem, true);
                    }
                } else {
                    // The declared variables are the top of the stack.
                    vars_[mark - 1].value = elem;
                    vars_[mark - 1].boxed = true;
                    if (decl.size() > 1) {
                        vars_[mark - 2].value = index;
                        vars_[mark - 2].boxed = false;
                    }
                }
            }
            bool outer_boxed = dot_boxed_;
            dot_boxed_ = true;
            Flow f = run_ops(elem, body, mid);
            dot_boxed_ = outer_boxed;
            pop_vars(mark);
            return f != Flow::Break;
        };
        bool iterated = false;
        switch (v.kind()) {
            case Value::Kind::List: {
                const ValueList& l = v.as_list();
                for (std::size_t i = 0; i < l.size(); ++i) {
                    iterated = true;
                    if (!one(Value(static_cast<int>(i)), l[i])) break;
                }
                break;
            }
            case Value::Kind::Map:
                for (const auto& [k, e] : v.as_map()) {
                    iterated = true;
                    if (!one(Value::borrowed(k, v.owner()), e)) break;
                }
                break;
            case Value::Kind::Nothing:
            case Value::Kind::Nil: break;  // nothing to visit, like an absent list
            default: {
                std::string s;
                print_value(s, v);
                fail("range can't iterate over " + s);
            }
        }
        Flow f = Flow::Normal;
        if (!iterated) f = run_ops(dot, mid, end);
        pop_vars(outer);
        return f;  // a break in the else branch belongs to an enclosing range
    }

    [[gnu::noinline]] void template_call(const Value& dot, const TemplateNode& t) {
        at(&t);
        const Tree* callee = t.target ? t.target->load(std::memory_order_acquire) : scope_.find_template(t.name);
        if (!callee) fail("template \"" + t.name + "\" not defined");
        Value newdot = t.pipe ? pipeline(dot, *t.pipe) : Value();
        // A called template sees only "$", set to its dot.
        const std::size_t caller_base = base_, caller_top = vars_.size();
        base_ = caller_top;
        vars_.push_back({"$", newdot});
        const Tree* caller = tree_;
        const Op* caller_ops = ops_;
        bool caller_boxed = dot_boxed_;
        dot_boxed_ = false;
        run_tree(*callee, newdot);
        tree_ = caller;
        ops_ = caller_ops;
        dot_boxed_ = caller_boxed;
        pop_vars(caller_top);
        base_ = caller_base;
    }

    // --- values ---
    Value pipeline(const Value& dot, const PipeNode& p) {
        at(&p);
        Value v;
        bool have = false;
        for (const auto& c : p.cmds) {
            v = command(dot, *c, have ? &v : nullptr);
            have = true;
        }
        // A nil that comes out of a pipeline is no value at all (it prints as
        // "<no value>" and ranges over nothing).
        if (v.is_nil()) v = Value();
        for (const auto& d : p.decl) {
            if (p.is_assign)
                set_var(d->ident[0], v, false);
            else
                vars_.push_back({d->ident[0], v});
        }
        return v;
    }

    // final: the previous stage's value, passed as the last argument.
    Value command(const Value& dot, const CommandNode& c, const Value* final) {
        const Node& first = *c.args[0];
        switch (first.type()) {
            case NodeType::Field: {
                const auto& f = static_cast<const FieldNode&>(first);
                at(&f);
                return field_chain(dot, dot_boxed_, &f, f.ident, 0, has_args(c, final), f.cache);
            }
            case NodeType::Chain: {
                const auto& ch = static_cast<const ChainNode&>(first);
                at(&ch);
                if (ch.node->type() == NodeType::Nil) fail("indirection through explicit nil in " + ch.to_string());
                Value recv = arg(dot, *ch.node);
                return field_chain(recv, false, nullptr, ch.field, 0, has_args(c, final), ch.cache);
            }
            case NodeType::Identifier: return call(dot, static_cast<const IdentifierNode&>(first), c, final);
            case NodeType::Pipe: not_a_function(c, final); return pipeline(dot, static_cast<const PipeNode&>(first));
            case NodeType::Variable: {
                const auto& v = static_cast<const VariableNode&>(first);
                at(&v);
                const Var& val = var(v.ident[0]);
                if (v.ident.size() == 1) {
                    not_a_function(c, final);
                    return val.value;
                }
                return field_chain(val.value, val.boxed, &v, v.ident, 1, has_args(c, final), v.cache);
            }
            default: break;
        }
        at(&first);
        not_a_function(c, final);
        switch (first.type()) {
            case NodeType::Bool: return Value(static_cast<const BoolNode&>(first).value);
            case NodeType::Dot: return dot;
            case NodeType::Nil: fail("nil is not a command");
            case NodeType::Number: return number(static_cast<const NumberNode&>(first));
            case NodeType::String: return static_cast<const StringNode&>(first).value;
            default: fail("can't evaluate command " + first.to_string());
        }
    }

    static bool has_args(const CommandNode& c, const Value* final) { return c.args.size() > 1 || final != nullptr; }

    void not_a_function(const CommandNode& c, const Value* final) {
        if (has_args(c, final)) fail("can't give argument to non-function " + c.args[0]->to_string());
    }

    Value number(const NumberNode& n) {
        if (n.value.is_nothing()) {
            at(&n);
            fail(n.text + " overflows int");
        }
        return n.value;
    }

    // Walks the fields by reference: only a record's field, which has no
    // Value of its own, is made, and only the result is copied. n: where
    // failures are reported; nullptr for the fields after a chain's operand,
    // which fail where the operand's evaluation last was.
    Value field_chain(const Value& start, bool boxed, const Node* n, const std::vector<std::string>& ident,
                      std::size_t from, bool args, const FieldCache& cache) {
        const Value* cur = &start;
        Value held;
        for (std::size_t i = from; i < ident.size(); ++i) {
            bool from_map = cur->kind() == Value::Kind::Map;
            cur = args && i + 1 == ident.size() ? field(*cur, boxed, ident[i], n, true, held, cache, i, true)
                                                : field_fast(*cur, boxed, ident[i], n, held, cache, i, true);
            boxed = from_map;
        }
        return cur == &held ? std::move(held) : *cur;
    }

    // field() without arguments, with the usual reads inline: a map's key, a
    // record's field found where it was the last time.
    const Value* field_fast(const Value& recv, bool boxed, const std::string& name, const Node* n, Value& held,
                            const FieldCache& cache, std::size_t slot, bool own) {
        if (n) at(n);
        if (recv.kind() == Value::Kind::Map) return maps_.map_entry(recv, name);
        if (recv.kind() == Value::Kind::Record) {
            const RecordField* f = cache.get(slot);
            if (f && recv.record_type().owns(f) && &recv != &held) {
                // Made in place: the field's Value is neither moved nor destroyed.
                held.~Value();
                try {
                    new (&held) Value(f->get(recv.record_object(), own ? recv.owner() : kNoOwner));
                } catch (...) {
                    new (&held) Value();
                    throw;
                }
                return &held;
            }
        }
        return field(recv, boxed, name, n, false, held, cache, slot, own);
    }

    // recv's field `name`; a record's field is made in held (recv may be held).
    // own: the field's Value shares the ownership of the record.
    [[gnu::noinline]] const Value* field(const Value& recv, bool boxed, const std::string& name, const Node* n,
                                         bool args, Value& held, const FieldCache& cache, std::size_t slot, bool own) {
        if (n) at(n);
        switch (recv.kind()) {
            case Value::Kind::Nothing: return &kNothing;
            case Value::Kind::Nil: fail("nil pointer evaluating interface {}." + name);
            case Value::Kind::Map: {
                if (args) fail(name + " is not a method but has arguments");
                return maps_.map_entry(recv, name);
            }
            case Value::Kind::Record: {
                const RecordType& type = recv.record_type();
                const RecordField* f = cache.get(slot);
                if (!f || !type.owns(f)) {
                    f = type.find(name);
                    if (!f) break;
                    cache.set(slot, f);
                }
                if (args) fail(name + " has arguments but cannot be invoked as function");
                Value v = f->get(recv.record_object(), own ? recv.owner() : kNoOwner);
                held = std::move(v);
                return &held;
            }
            default: break;
        }
        fail("can't evaluate field " + name + " in type " + (boxed ? std::string("interface {}") : recv.type_name()));
    }

    // Variables only ever leave the stack at its top.
    void pop_vars(std::size_t mark) {
        if (vars_.size() > mark) vars_.erase(vars_.begin() + static_cast<std::ptrdiff_t>(mark), vars_.end());
    }

    const Var& var(std::string_view name) {
        for (std::size_t i = vars_.size(); i-- > base_;)
            if (same_name(vars_[i].name, name)) return vars_[i];
        fail("undefined variable: " + std::string(name));
    }

    void set_var(std::string_view name, const Value& v, bool boxed) {
        for (std::size_t i = vars_.size(); i-- > base_;)
            if (vars_[i].name == name) {
                vars_[i].value = v;
                vars_[i].boxed = boxed;
                return;
            }
        fail("undefined variable: " + std::string(name));
    }

    // An argument of a function or the start of a chain.
    Value arg(const Value& dot, const Node& n) {
        at(&n);
        switch (n.type()) {
            case NodeType::Bool: return Value(static_cast<const BoolNode&>(n).value);
            case NodeType::Dot: return dot;
            case NodeType::Nil: return Value::nil();
            case NodeType::Number: return number(static_cast<const NumberNode&>(n));
            case NodeType::String: return static_cast<const StringNode&>(n).value;
            case NodeType::Field: {
                const auto& f = static_cast<const FieldNode&>(n);
                return field_chain(dot, dot_boxed_, &f, f.ident, 0, false, f.cache);
            }
            case NodeType::Variable: {
                const auto& v = static_cast<const VariableNode&>(n);
                const Var& val = var(v.ident[0]);
                return v.ident.size() == 1 ? val.value
                                           : field_chain(val.value, val.boxed, &v, v.ident, 1, false, v.cache);
            }
            case NodeType::Pipe: return pipeline(dot, static_cast<const PipeNode&>(n));
            case NodeType::Identifier: {
                CommandNode none(n.pos());
                return call(dot, static_cast<const IdentifierNode&>(n), none, nullptr, true);
            }
            case NodeType::Chain: {
                const auto& ch = static_cast<const ChainNode&>(n);
                if (ch.node->type() == NodeType::Nil) fail("indirection through explicit nil in " + ch.to_string());
                Value recv = arg(dot, *ch.node);
                return field_chain(recv, false, nullptr, ch.field, 0, false, ch.cache);
            }
            default: fail("can't handle " + n.to_string() + " for arg");
        }
    }

    Value call(const Value& dot, const IdentifierNode& id, const CommandNode& c, const Value* final,
               bool bare = false) {
        at(&id);
        const std::string& name = id.ident;
        std::size_t nargs = (bare ? 0 : c.args.size() - 1) + (final ? 1 : 0);
        const Function* fn = registered(id);
        if (!fn) {
            Callee::Kind kind = id.callee.kind;
            if (kind == Callee::Kind::Unresolved && (name == "and" || name == "or"))
                kind = name == "and" ? Callee::Kind::And : Callee::Kind::Or;
            if (kind == Callee::Kind::And || kind == Callee::Kind::Or)
                return and_or(dot, id, c, final, bare, kind == Callee::Kind::And);
            int min = id.callee.min_args, max = id.callee.max_args;
            builtins::Builtin b = id.callee.builtin;
            if (kind == Callee::Kind::Unresolved) b = builtins::find(name, min, max);
            if (!b) fail("\"" + name + "\" is not a defined function");
            check_arity(name, nargs, min, max);
            Args args;
            eval_args(args, dot, c, final, bare, false);
            std::string err;
            Value r = b(args.span(), err);
            if (!err.empty()) {
                at(bare ? static_cast<const Node*>(&id) : &c);
                fail("error calling " + name + ": " + err);
            }
            return r;
        }
        check_arity(name, nargs, fn->min_args, fn->max_args);
        Args args;
        eval_args(args, dot, c, final, bare, true);
        FuncResult r = fn->impl(args.span());
        if (!r.ok()) {
            at(bare ? static_cast<const Node*>(&id) : &c);
            fail("error calling " + name + ": " + r.error);
        }
        return std::move(r.value);
    }

    // The registered function a name stands for, nullptr for the language's
    // own; a tree that was never published is looked up by name.
    const Function* registered(const IdentifierNode& id) const {
        switch (id.callee.kind) {
            case Callee::Kind::Registered: return id.callee.func;
            case Callee::Kind::Unresolved: return scope_.find_func(id.ident);
            default: return nullptr;
        }
    }

    void check_arity(const std::string& name, std::size_t n, int min, int max) {
        if (max < 0) {
            if (n < static_cast<std::size_t>(min))
                fail("wrong number of args for " + name + ": want at least " + std::to_string(min) + " got " +
                     std::to_string(n));
        } else if (n < static_cast<std::size_t>(min) || n > static_cast<std::size_t>(max)) {
            fail("wrong number of args for " + name + ": want " + std::to_string(max) + " got " + std::to_string(n));
        }
    }

    // Registered functions see a missing value as nil, like any other
    // untyped parameter.
    void eval_args(Args& args, const Value& dot, const CommandNode& c, const Value* final, bool bare,
                   bool nothing_as_nil) {
        if (!bare)
            for (std::size_t i = 1; i < c.args.size(); ++i) args.push(arg(dot, *c.args[i]));
        if (final) args.push(*final);
        if (nothing_as_nil) args.nothing_to_nil();
    }

    // and/or stop at the first operand that decides the result.
    Value and_or(const Value& dot, const IdentifierNode& id, const CommandNode& c, const Value* final, bool bare,
                 bool is_and) {
        std::size_t nargs = (bare ? 0 : c.args.size() - 1) + (final ? 1 : 0);
        check_arity(id.ident, nargs, 1, -1);
        Value v;
        if (!bare) {
            for (std::size_t i = 1; i < c.args.size(); ++i) {
                v = arg(dot, *c.args[i]);
                if (truth(v) != is_and) return v;
            }
        }
        if (final) v = *final;
        return v;
    }

    void write_integer(const Value& v) {
        char buf[24];
        auto r = v.kind() == Value::Kind::Int ? std::to_chars(buf, buf + sizeof buf, v.as_int())
                                              : std::to_chars(buf, buf + sizeof buf, v.as_uint());
        write(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
    }

    [[gnu::noinline]] void print(const Node& n, const Value& v) {
        at(&n);
        switch (v.kind()) {
            case Value::Kind::String: write(v.as_string()); return;
            case Value::Kind::Int:
            case Value::Kind::Uint: write_integer(v); return;
            case Value::Kind::Nothing: write("<no value>"); return;
            case Value::Kind::Func: fail("can't print " + n.to_string() + " of type " + v.type_name());
            default:
                scratch_.clear();
                print_value(scratch_, v);
                write(scratch_);
        }
    }

    const ExecScope& scope_;
    Writer& out_;
    const Tree* tree_ = nullptr;
    const Op* ops_ = nullptr;  // tree_'s program
    const Node* node_ = nullptr;
    Buffers* buffers_;
    std::vector<Var>& vars_;
    std::size_t base_ = 0;  // the called template's variables start here
    bool dot_boxed_ = false;
    int depth_ = 0;
    StackBudget stack_;
    std::string& scratch_;
    Value held_;  // what operand made
    MapEntryCache maps_;

    friend struct Buffers;
};

struct Buffers {
    std::vector<State::Var> vars;
    std::string text;
    Buffers* next = nullptr;  // in the thread's free list
};

struct ThreadBuffers {
    Buffers* free = nullptr;
    ~ThreadBuffers() {
        while (free) delete std::exchange(free, free->next);
    }
};
thread_local ThreadBuffers t_buffers;

Buffers* take_buffers() {
    Buffers* b = t_buffers.free;
    if (!b) {
        b = new Buffers;
        b->vars.reserve(16);
        b->text.reserve(256);
        return b;
    }
    t_buffers.free = b->next;
    return b;
}

void give_back(Buffers* b) {
    b->vars.clear();  // lets go of the values now, not at the next page
    b->text.clear();
    b->next = t_buffers.free;
    t_buffers.free = b;
}

State::State(const ExecScope& scope, Writer& out)
    : scope_(scope), out_(out), buffers_(take_buffers()), vars_(buffers_->vars), scratch_(buffers_->text) {}

State::~State() { give_back(buffers_); }

}  // namespace

Error execute_tree(const ExecScope& scope, const parse::Tree& tree, Writer& out, const Value& data) {
    State s(scope, out);
    try {
        s.run(tree, data);
    } catch (ExecFailure& f) {
        return Error(std::move(f.message));
    } catch (WriteFailure&) {
        return Error("template: " + tree.name + ": write failed");
    }
    return {};
}

}  // namespace platform::tmpl
