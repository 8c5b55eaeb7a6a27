/*
 * Holds a set of named templates and runs them by name. Parsing and adding functions happen under
 * one mutex: each copies the current Namespace, changes the copy and publishes it, while readers
 * load the current one atomically. Copies share their Entry objects, so a new tree shows through
 * older snapshots too; only the names and functions are frozen. In Html mode a page is prepared
 * when first executed: the escape hook edits private copies of the trees, and commit() resolves,
 * stores and publishes them before marking the page ready.
 */
#include "platform/template/set.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "platform/template/builtins.h"
#include "platform/template/exec.h"
#include "platform/template/parse/parser.h"
#include "platform/text/errno.h"

#ifdef LV_TEMPLATE_HAVE_ESCAPER
#include "platform/template/escape/escape.h"
#endif

namespace platform::tmpl {

namespace {

// Lets the maps be searched by string_view without building a std::string. This relies on the
// standard giving a string and a view of the same characters equal hashes, and on the transparent
// std::equal_to<> in NameMap.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using NameMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// parse() leaves an entry it stores a tree in at kReady in Text mode and at kUnprepared in Html
// mode, from where prepare() takes it to kReady or kFailed. kFailed lasts until parse() stores a
// new tree under that same name.
enum State : int { kUnprepared = 0, kReady = 1, kFailed = 2 };

// The slot of one name. Its address must stay fixed for the life of the set, because namespaces
// and the call targets inside trees point to it. A null tree means the name has been called but
// not defined.
struct Entry {
    std::string name;
    std::atomic<const parse::Tree*> tree{nullptr};
    std::atomic<int> state{kUnprepared};
    Error error;  // set before state becomes kFailed
};

// An immutable view of the set's names. Changes publish a new one; readers
// load the current one without a lock.
struct Namespace {
    NameMap<Entry*> templates;
    NameMap<std::shared_ptr<const Function>> funcs;
};

template <class V>
const V* find_in(const NameMap<V>& m, std::string_view name) {
    auto it = m.find(name);
    return it == m.end() ? nullptr : &it->second;
}

// A template of that name with a tree: entries that template calls made for
// names not (yet) defined do not count.
Entry* defined(const Namespace& ns, std::string_view name) {
    Entry* const* e = find_in(ns.templates, name);
    // The acquire pairs with the release store of the tree, so whoever sees the pointer also sees
    // the finished nodes and program behind it.
    return e && (*e)->tree.load(std::memory_order_acquire) ? *e : nullptr;
}

}  // namespace

struct Set::Impl {
    Mode mode;
    EscapeHook hook;
    // Mutable, like the fields below, because execute() is const and yet prepares a page on first
    // use.
    mutable std::mutex mu;
    mutable std::atomic<const Namespace*> ns{nullptr};
    // Everything ever published stays alive as long as the set, so a reader
    // holding an older snapshot or tree is never left dangling.
    mutable std::vector<std::unique_ptr<Namespace>> namespaces;
    mutable std::vector<std::unique_ptr<Entry>> entries;
    mutable std::vector<std::unique_ptr<parse::Tree>> trees;

    const Namespace& current() const { return *ns.load(std::memory_order_acquire); }

    // Call with mu held; the constructor may skip that, as no other thread has the set yet. The
    // release store makes the filled maps visible to current(), so a namespace must not change
    // once it is here.
    void publish(std::unique_ptr<Namespace> n) const {
        ns.store(n.get(), std::memory_order_release);
        namespaces.push_back(std::move(n));
    }

    // Under mu: the entry of that name, created in next if new.
    Entry* entry_for(Namespace& next, const std::string& name) const {
        if (Entry* const* e = find_in(next.templates, name)) return *e;
        auto e = std::make_unique<Entry>();
        e->name = name;
        Entry* p = e.get();
        entries.push_back(std::move(e));
        next.templates.emplace(name, p);
        return p;
    }

    const parse::Tree* keep(std::unique_ptr<parse::Tree> t) const {
        const parse::Tree* p = t.get();
        trees.push_back(std::move(t));
        return p;
    }

    void prepare(Entry& page) const;

    // Under mu, before tree is published in next: every function name and
    // template call in it gets what it stands for, and the body is flattened
    // for the executor.
    void resolve(parse::Tree& tree, Namespace& next) const {
        // Resolving comes first, so that compile_tree finds callees, plans and call targets
        // already filled in.
        if (tree.root) resolve_node(*tree.root, next);
        tree.program = compile_tree(tree);
    }

private:
    // Needs the callees of the action's pipeline, so it runs after resolve_pipe. {{.A}} becomes
    // Print; {{.A | f}} becomes Escape if f is registered with an append step. {{$x := .A}}, {{.A
    // | f 1}} and {{f .A}} stay General. The operand and step stored here point into the action's
    // own pipeline.
    static void plan(parse::ActionNode& a) {
        using namespace parse;
        a.plan = ActionNode::Plan::General;
        const PipeNode& p = *a.pipe;
        if (!p.decl.empty() || p.cmds.empty() || p.cmds.size() > 2 || p.cmds[0]->args.size() != 1) return;
        const Node* operand = p.cmds[0]->args[0].get();
        switch (operand->type()) {
            case NodeType::Field:
            case NodeType::Variable:
            case NodeType::Dot: break;
            default: return;
        }
        if (p.cmds.size() == 1) {
            a.plan = ActionNode::Plan::Print;
            a.operand = operand;
            return;
        }
        const CommandNode& last = *p.cmds[1];
        const auto* id = last.args.size() == 1 ? last.args[0]->as<IdentifierNode>() : nullptr;
        // The kind is tested before func is followed, since func is null for built-ins and
        // unresolved names.
        if (!id || id->callee.kind != Callee::Kind::Registered || !id->callee.func->append_step) return;
        a.plan = ActionNode::Plan::Escape;
        a.operand = operand;
        a.step = id;
    }

    void resolve_pipe(parse::PipeNode* p, Namespace& next) const {
        if (!p) return;
        for (auto& c : p->cmds) resolve_node(*c, next);
    }

    void resolve_node(parse::Node& n, Namespace& next) const {
        using namespace parse;
        switch (n.type()) {
            case NodeType::List:
                for (auto& c : static_cast<ListNode&>(n).nodes) resolve_node(*c, next);
                return;
            case NodeType::Action: {
                auto& a = static_cast<ActionNode&>(n);
                resolve_pipe(a.pipe.get(), next);
                plan(a);
                return;
            }
            case NodeType::Pipe: resolve_pipe(static_cast<PipeNode*>(&n), next); return;
            case NodeType::Command:
                for (auto& a : static_cast<CommandNode&>(n).args) resolve_node(*a, next);
                return;
            case NodeType::Chain: resolve_node(*static_cast<ChainNode&>(n).node, next); return;
            case NodeType::If:
            case NodeType::Range:
            case NodeType::With: {
                auto& b = static_cast<BranchNode&>(n);
                resolve_pipe(b.pipe.get(), next);
                if (b.list) resolve_node(*b.list, next);
                if (b.else_list) resolve_node(*b.else_list, next);
                return;
            }
            case NodeType::Template: {
                auto& t = static_cast<TemplateNode&>(n);
                // The call is bound to the slot, not to the tree in it, so a template can call
                // itself or one that is defined later. An unknown name gets an entry in next with
                // a null tree.
                t.target = &entry_for(next, t.name)->tree;
                resolve_pipe(t.pipe.get(), next);
                return;
            }
            case NodeType::Identifier: {
                auto& id = static_cast<IdentifierNode&>(n);
                // Starts from a blank Callee, because a cloned tree still carries the one copied
                // from its source. Registered functions are looked up first and so override and,
                // or and the built-ins; a name found nowhere stays Unresolved.
                Callee c;
                if (const auto* f = find_in(next.funcs, id.ident)) {
                    c.kind = Callee::Kind::Registered;
                    // A raw pointer is enough: next shares ownership of the function and is kept
                    // for as long as the set.
                    c.func = f->get();
                } else if (id.ident == "and" || id.ident == "or") {
                    c.kind = id.ident == "and" ? Callee::Kind::And : Callee::Kind::Or;
                } else if ((c.builtin = builtins::find(id.ident, c.min_args, c.max_args))) {
                    c.kind = Callee::Kind::Builtin;
                }
                id.callee = c;
                return;
            }
            default: return;
        }
    }
};

namespace {

// Answers the executor's lookups by name from one snapshot, so functions added during a run do not
// show up in it. A name without a tree gives null, just like an unknown one.
class Scope final : public ExecScope {
public:
    explicit Scope(const Namespace& ns) : ns_(ns) {}
    const parse::Tree* find_template(std::string_view name) const override {
        Entry* const* e = find_in(ns_.templates, name);
        return e ? (*e)->tree.load(std::memory_order_acquire) : nullptr;
    }
    const Function* find_func(std::string_view name) const override {
        const auto* f = find_in(ns_.funcs, name);
        return f ? f->get() : nullptr;
    }

private:
    const Namespace& ns_;
};

// The escaper's view during one preparation: edits stay private until the
// preparation succeeds.
class Access final : public EscapeAccess {
public:
    Access(const Set::Impl& set, const Namespace& ns) : set_(set), ns_(ns) {}

    const parse::Tree* lookup(std::string_view name) const override {
        if (const auto* t = find_in(edits_, name)) return t->get();
        Entry* const* e = find_in(ns_.templates, name);
        return e ? (*e)->tree.load(std::memory_order_acquire) : nullptr;
    }

    // The first call for a name clones the published tree, and later calls return that same copy,
    // so edits add up. The pointer survives growth of the map, but a put() under the same name
    // destroys the tree it points to.
    parse::Tree* edit(std::string_view name) override {
        if (auto* t = find_in(edits_, name)) return const_cast<parse::Tree*>(t->get());
        const parse::Tree* have = lookup(name);
        if (!have) return nullptr;
        auto copy = have->clone();
        parse::Tree* p = copy.get();
        edits_.emplace(std::string(name), std::move(copy));
        return p;
    }

    void put(std::unique_ptr<parse::Tree> tree) override {
        std::string name = tree->name;
        edits_[name] = std::move(tree);
    }

    // True for names marked during this preparation as well as for entries already ready.
    bool prepared(std::string_view name) const override {
        if (find_in(marks_, name)) return true;
        Entry* const* e = find_in(ns_.templates, name);
        return e && (*e)->state.load(std::memory_order_acquire) == kReady;
    }

    void mark_prepared(std::string_view name) override { marks_.emplace(std::string(name), true); }

    const Function* func(std::string_view name) const override {
        if (const auto* f = find_in(funcs_, name)) return f->get();
        const auto* f = find_in(ns_.funcs, name);
        return f ? f->get() : nullptr;
    }

    bool is_builtin(std::string_view name) const override { return parse::is_builtin_function(name); }

    void add_func(std::string name, Function fn) override {
        funcs_[std::move(name)] = std::make_shared<const Function>(std::move(fn));
    }

    // Publishes the edits, marks and functions; the page is marked ready.
    void commit(Entry& page) {
        auto next = std::make_unique<Namespace>(ns_);
        for (auto& [name, fn] : funcs_) next->funcs[name] = fn;
        std::vector<Entry*> ready{&page};
        for (auto& [name, tree] : edits_) set_.entry_for(*next, name);
        for (auto& [name, tree] : edits_) set_.resolve(*tree, *next);
        for (auto& [name, tree] : edits_) {
            // Must be asked before the store below: ns_ shares its entries with next, so
            // afterwards every edited name would count as defined. True for a tree the hook put
            // under a new name, false for the page itself.
            const bool derived = !defined(ns_, name);
            Entry* e = set_.entry_for(*next, name);
            e->tree.store(set_.keep(std::move(tree)), std::memory_order_release);
            // A derived copy is only ever called from escaped pages.
            if (e->state.load(std::memory_order_relaxed) == kUnprepared && e != &page && derived) ready.push_back(e);
        }
        for (auto& [name, _] : marks_)
            if (Entry* const* e = find_in(next->templates, name)) ready.push_back(*e);
        set_.publish(std::move(next));
        // Comes last, so that a thread that sees kReady also finds the new trees and namespace.
        // The list may hold an entry twice, when it was both edited and marked; the state test
        // makes the second visit do nothing.
        for (Entry* e : ready)
            if (e->state.load(std::memory_order_relaxed) == kUnprepared)
                e->state.store(kReady, std::memory_order_release);
    }

private:
    const Set::Impl& set_;
    const Namespace& ns_;
    NameMap<std::unique_ptr<parse::Tree>> edits_;
    NameMap<bool> marks_;
    NameMap<std::shared_ptr<const Function>> funcs_;
};

EscapeHook default_hook() {
#ifdef LV_TEMPLATE_HAVE_ESCAPER
    return [](EscapeAccess& a, std::string_view name) { return escape::escape_template(a, name); };
#else
    return nullptr;
#endif
}

}  // namespace

// The hook runs with mu held, and mu is not recursive, so a hook must not call back into a method
// of the set that locks it.
void Set::Impl::prepare(Entry& page) const {
    std::lock_guard lock(mu);
    // Several threads may have seen kUnprepared before locking; the first does the work and the
    // others return here.
    if (page.state.load(std::memory_order_acquire) != kUnprepared) return;
    if (!hook) {
        page.state.store(kReady, std::memory_order_release);
        return;
    }
    Access access(*this, current());
    Error err = hook(access, page.name);
    if (err) {
        // Written before the state, so that a reader that sees kFailed finds the message. The
        // hook's edits die with access, and the published trees stay as they were.
        page.error = std::move(err);
        page.state.store(kFailed, std::memory_order_release);
        return;
    }
    access.commit(page);
}

Set::Set(Mode mode) : impl_(std::make_unique<Impl>()) {
    impl_->mode = mode;
    if (mode == Mode::Html) impl_->hook = default_hook();
    // An empty namespace is published at once, because current() dereferences the pointer without
    // a null test.
    impl_->publish(std::make_unique<Namespace>());
}

Set::~Set() = default;

Mode Set::mode() const noexcept { return impl_->mode; }

// Takes effect for pages prepared from now on; entries already ready or failed keep their state.
// Text mode does not consult the hook, as parse() marks its entries ready itself.
void Set::set_escape_hook(EscapeHook hook) {
    std::lock_guard lock(impl_->mu);
    impl_->hook = std::move(hook);
}

// A function of the same name is replaced for trees resolved later. Trees resolved before keep
// pointing to the earlier one, which its older namespace keeps alive.
void Set::add_funcs(FuncMap funcs) {
    std::lock_guard lock(impl_->mu);
    auto next = std::make_unique<Namespace>(impl_->current());
    for (auto& [name, fn] : funcs) next->funcs[name] = std::make_shared<const Function>(std::move(fn));
    impl_->publish(std::move(next));
}

Error Set::parse(std::string_view name, std::string_view text) {
    std::lock_guard lock(impl_->mu);
    const Namespace& ns = impl_->current();
    auto has_func = [&ns](std::string_view f) { return find_in(ns.funcs, f) != nullptr; };
    parse::ParseResult r = parse::parse_text(name, text, has_func);
    // Nothing has been changed yet, so a text that fails to parse leaves the set as it was.
    if (!r.error.empty()) return Error(std::move(r.error));
    auto next = std::make_unique<Namespace>(ns);
    // All trees are resolved before the first is stored, since a stored tree can be reached at
    // once through entries that older namespaces share.
    for (auto& tree : r.trees) impl_->resolve(*tree, *next);
    for (auto& tree : r.trees) {
        // Example: a file of nothing but definitions has a blank template of its own, which must
        // not wipe out an earlier body of that name. A blank body for a name without a tree is
        // stored.
        Entry* const* have = find_in(next->templates, tree->name);
        // An empty body never replaces a template that has one.
        if (have && (*have)->tree.load(std::memory_order_relaxed) && parse::is_empty_tree(tree->root.get())) continue;
        Entry* e = impl_->entry_for(*next, tree->name);
        e->tree.store(impl_->keep(std::move(tree)), std::memory_order_release);
        e->error = Error();
        e->state.store(impl_->mode == Mode::Text ? kReady : kUnprepared, std::memory_order_release);
    }
    impl_->publish(std::move(next));
    return {};
}

namespace {
// "open PATH: no such file or directory", in the usual lower-case form.
Error file_error(const char* op, const std::string& path, int err) {
    return Error(std::string(op) + " " + path + ": " + platform::text::errno_text(err));
}
}  // namespace

// The template is named after the last path component: "a/b/page.html" defines "page.html".
Error Set::parse_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return file_error("open", path, errno);
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close() may overwrite errno.
            int err = errno;
            ::close(fd);
            return file_error("read", path, err);
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::string_view base = path;
    if (auto slash = base.find_last_of('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
    return parse(base, text);
}

Error Set::execute(Writer& out, std::string_view name, const Value& data) const {
    const bool html = impl_->mode == Mode::Html;
    Entry* found = defined(impl_->current(), name);
    if (!found) {
        if (html) return Error("html/template: \"" + std::string(name) + "\" is undefined");
        return Error("template: no template \"" + std::string(name) + "\" associated with template \"\"");
    }
    Entry& e = *found;
    int state = e.state.load(std::memory_order_acquire);
    if (state == kUnprepared) {
        impl_->prepare(e);
        state = e.state.load(std::memory_order_acquire);
    }
    if (state == kFailed) return e.error;
    // Loaded after the page is ready, so the trees it calls are visible.
    Scope scope(impl_->current());
    // Read after the state, because preparation may have replaced the tree with an edited copy.
    const parse::Tree* tree = e.tree.load(std::memory_order_acquire);
    if (!tree || !tree->root) {
        if (html) return Error("html/template: \"" + std::string(name) + "\" is an incomplete template");
        return Error("template: " + std::string(name) + ": \"" + std::string(name) +
                     "\" is an incomplete or empty template");
    }
    return execute_tree(scope, *tree, out, data);
}

bool Set::has(std::string_view name) const { return defined(impl_->current(), name) != nullptr; }

std::vector<std::string> Set::names() const {
    std::vector<std::string> out;
    for (const auto& [name, e] : impl_->current().templates)
        if (e->tree.load(std::memory_order_acquire)) out.push_back(name);
    // The map has no defined order, so sorting makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace platform::tmpl
