#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/template/escape/context.h"
#include "platform/template/escape/escape.h"
#include "platform/template/escape/functions.h"
#include "platform/template/escape/transition.h"
#include "platform/template/parse/node.h"
#include "platform/template/stack_budget.h"
#include "platform/text/quote.h"

namespace platform::tmpl::escape {

namespace {

using parse::ActionNode;
using parse::BranchNode;
using parse::CommandNode;
using parse::IdentifierNode;
using parse::ListNode;
using parse::Node;
using parse::NodeType;
using parse::PipeNode;
using parse::TemplateNode;
using parse::TextNode;
using parse::Tree;

constexpr std::string_view kDerivedInfix = "$htmltemplate_";

bool is_predefined_escaper(std::string_view name) { return name == "html" || name == "urlquery"; }

// The predefined escaper that does the same job as an escaping function.
std::string_view predefined_equivalent(std::string_view esc) {
    if (esc == fn::kHtml || esc == fn::kAttr || esc == fn::kRcdata) return "html";
    if (esc == fn::kUrlEscape || esc == fn::kUrlNormalize) return "urlquery";
    return {};
}

// Escaping functions that do the same job compare equal under this name, so
// that a pipeline escaped once is not escaped again.
std::string_view same_job(std::string_view name) {
    std::string_view p = predefined_equivalent(name);
    return p.empty() ? name : p;
}

IdentifierNode* first_ident(CommandNode& c) { return c.args.empty() ? nullptr : c.args.front()->as<IdentifierNode>(); }

std::unique_ptr<CommandNode> ident_command(std::string_view name, parse::Pos pos) {
    auto cmd = std::make_unique<CommandNode>(pos);
    cmd->args.push_back(std::make_unique<IdentifierNode>(pos, std::string(name)));
    return cmd;
}

bool is_escaping_function(std::string_view name) { return name.starts_with("_html_template_"); }

// Makes the pipeline end in the escapers, merging a predefined escaper at
// its end with the escaper that does its job. Escaping functions that follow
// each other run as one command.
void ensure_pipeline_ends_with(EscapeAccess& set, PipeNode& p, std::vector<std::string> escapers) {
    if (escapers.empty()) return;
    auto& cmds = p.cmds;
    std::size_t keep = cmds.size();
    if (!cmds.empty()) {
        if (IdentifierNode* id = first_ident(*cmds.back()); id && is_predefined_escaper(id->ident)) {
            std::string esc = id->ident;
            if (cmds.size() == 1 && cmds.back()->args.size() > 1) {
                // {{html .A .B}}: the operands are printed first, then escaped.
                id->ident = std::string(fn::kEvalArgs);
                cmds.push_back(ident_command(esc, p.pos()));
                keep = cmds.size();
            }
            bool merged = false;
            for (auto& e : escapers) {
                if (predefined_equivalent(e) == esc) {
                    e = esc;
                    merged = true;
                }
            }
            if (merged) --keep;  // it comes back in its escaper's place
        }
    }
    cmds.resize(keep);
    std::set<std::string, std::less<>> have;
    for (auto& c : cmds) {
        IdentifierNode* id = first_ident(*c);
        if (!id) continue;
        std::vector<std::string> members = chain_members(id->ident);
        if (members.empty()) members.push_back(id->ident);
        for (const auto& m : members) have.emplace(same_job(m));
    }
    std::vector<std::string> add;
    for (auto& e : escapers)
        if (!have.contains(same_job(e))) add.push_back(std::move(e));
    for (std::size_t i = 0; i < add.size();) {
        std::size_t j = i;
        while (j < add.size() && is_escaping_function(add[j])) ++j;
        if (j - i >= 2 && install_chain(set, std::span<const std::string>(add.data() + i, j - i))) {
            cmds.push_back(ident_command(chain_name(std::span<const std::string>(add.data() + i, j - i)), p.pos()));
            i = j;
        } else {
            cmds.push_back(ident_command(add[i], p.pos()));
            ++i;
        }
    }
}

// The context a value is taken to start in: a tag or attribute name position
// becomes a name, an attribute value about to start becomes an unquoted one.
Context nudge(Context c) {
    switch (c.state) {
        case State::Tag: c.state = State::AttrName; break;
        case State::BeforeValue:
            switch (c.attr) {
                case Attr::Script: c.state = State::JS; break;
                case Attr::Style: c.state = State::CSS; break;
                case Attr::URL: c.state = State::URL; break;
                case Attr::Srcset: c.state = State::Srcset; break;
                case Attr::None:
                case Attr::ScriptType: c.state = State::Attr; break;
            }
            c.delim = Delim::SpaceOrTagEnd;
            c.attr = Attr::None;
            break;
        case State::AfterName:
            c.state = State::AttrName;
            c.attr = Attr::None;
            break;
        default: break;
    }
    return c;
}

bool is_css_string(State s) { return s == State::CSSDqStr || s == State::CSSSqStr; }

struct Edits {
    std::map<ActionNode*, std::vector<std::string>> actions;
    std::map<TemplateNode*, std::string> calls;
    std::map<TextNode*, std::string> texts;

    void take(Edits& o) {
        for (auto& [k, v] : o.actions) actions.insert_or_assign(k, std::move(v));
        for (auto& [k, v] : o.calls) calls.insert_or_assign(k, std::move(v));
        for (auto& [k, v] : o.texts) texts.insert_or_assign(k, std::move(v));
    }
};

// Where a range body leaves its loop early.
struct RangeExits {
    struct Exit {
        Context ctx;
        const Node* node;
        bool is_break;
    };
    std::vector<Exit> exits;
};

// Copies of called templates made for other contexts. Trial escapes that
// are thrown away may leave some unused here.
struct DerivedStore {
    std::map<std::string, std::unique_ptr<Tree>, std::less<>> trees;
    // Set once the walk has run out of stack: from then on every call and
    // branch fails at once, so that unwinding does not walk again what failed.
    bool out_of_stack = false;
};

class Escaper {
public:
    Escaper(EscapeAccess& set, const StackBudget* stack, ErrorStore* errors)
        : set_(set), stack_(stack), errors_(errors), store_(std::make_shared<DerivedStore>()) {}

    // The context after the template `name` started in c, and the name of
    // the copy of it escaped for c.
    std::pair<Context, std::string> escape_tree(const Context& c, const Node* node, std::string_view name) {
        std::string dname =
            c.state == State::Text ? std::string(name) : std::string(name) + std::string(kDerivedInfix) + c.mangle();
        called_.insert(dname);
        if (auto it = output_.find(dname); it != output_.end()) return {it->second, dname};
        if (out_of_stack()) return {too_deep(node), dname};
        Tree* t = tree_for(dname);
        if (!t && dname != name) {
            if (Tree* base = tree_for(name)) {
                auto copy = base->clone();
                copy->name = dname;
                t = copy.get();
                derived_[dname] = t;
                store_->trees[dname] = std::move(copy);
            }
        }
        if (!t || !t->root) {
            return {node_error(ErrorCode::NoSuchTemplate, node, "no such template " + text::quote(name)), dname};
        }
        return {output_context(c, *t, dname), dname};
    }

    // Applies the edits and hands the new copies to the set.
    void commit() {
        for (auto& [node, escapers] : edits_.actions) ensure_pipeline_ends_with(set_, *node->pipe, std::move(escapers));
        for (auto& [node, name] : edits_.calls) node->name = std::move(name);
        for (auto& [node, text] : edits_.texts) node->text = std::move(text);
        for (auto& [name, tree] : derived_) {
            auto it = store_->trees.find(name);
            if (it != store_->trees.end() && it->second) set_.put(std::move(it->second));
        }
        for (auto& [name, ctx] : output_)
            if (name.find(kDerivedInfix) == std::string::npos) set_.mark_prepared(name);
    }

private:
    // A copy that can try an escape and be thrown away; kept off the stack,
    // which deep templates need for the walk itself.
    std::unique_ptr<Escaper> child() const {
        auto e = std::make_unique<Escaper>(set_, stack_, errors_);
        e->store_ = store_;
        e->output_ = output_;
        e->derived_ = derived_;
        e->range_ = range_;
        e->parse_name_ = parse_name_;
        return e;
    }

    bool out_of_stack() const {
        if (!store_->out_of_stack && stack_->exceeded()) store_->out_of_stack = true;
        return store_->out_of_stack;
    }

    Context too_deep(const Node* node) const {
        return node_error(ErrorCode::OutputContext, node, "templates nested too deeply to escape");
    }

    void take(Escaper& e) {
        for (auto& [k, v] : e.output_) output_.insert_or_assign(k, v);
        for (auto& [k, v] : e.derived_) derived_.insert_or_assign(k, v);
        called_.insert(e.called_.begin(), e.called_.end());
        edits_.take(e.edits_);
    }

    Tree* tree_for(std::string_view name) {
        if (auto it = derived_.find(name); it != derived_.end()) return it->second;
        return set_.edit(name);
    }

    Context node_error(ErrorCode code, const Node* node, std::string description) const {
        EscapeError e;
        e.code = code;
        e.description = std::move(description);
        if (node) {
            e.name = parse_name_;
            e.line = node->pos().line;
            e.col = node->pos().col;
        }
        return errors_->fail(std::move(e));
    }

    // The output context of template t started in c. A template that calls
    // itself is first assumed to end where it starts, then where that
    // assumption led; if neither holds, its end cannot be decided.
    Context output_context(const Context& c, const Tree& t, const std::string& dname) {
        auto [c1, ok] = escape_body(c, t, dname);
        if (!ok) {
            auto [c2, ok2] = escape_body(c1, t, dname);
            if (ok2) {
                c1 = c2;
                ok = true;
            }
        }
        if (!ok) {
            if (c1.is_error()) return c1;
            std::string saved = parse_name_;
            parse_name_ = t.parse_name.empty() ? t.name : t.parse_name;
            Context err = node_error(ErrorCode::OutputContext, t.root.get(),
                                     "cannot compute output context for template " + dname);
            parse_name_ = saved;
            return err;
        }
        // Later calls in the same context end where this one did.
        output_[dname] = c1;
        return c1;
    }

    std::pair<Context, bool> escape_body(const Context& c, const Tree& t, const std::string& dname) {
        output_[dname] = c;
        auto e = child();
        e->range_ = nullptr;
        e->parse_name_ = t.parse_name.empty() ? t.name : t.parse_name;
        Context c1 = e->escape_list(c, t.root.get());
        bool ok = !c1.is_error() && (!e->called_.contains(dname) || c1 == c);
        if (ok) take(*e);
        return {c1, ok};
    }

    // A failure does not end the walk: a misused predefined escaper or a
    // missing template further on replaces it as the error reported.
    Context escape_list(Context c, ListNode* list) {
        if (!list) return c;
        for (auto& n : list->nodes) {
            c = escape_node(c, *n);
            // Nothing after a break or continue runs.
            if (c.state == State::Dead) break;
        }
        return c;
    }

    Context escape_node(const Context& c, Node& n) {
        switch (n.type()) {
            case NodeType::Text: return escape_text_node(c, *n.as<TextNode>());
            case NodeType::Action: return escape_action(c, *n.as<ActionNode>());
            case NodeType::If: return escape_branch(c, static_cast<BranchNode&>(n), "if");
            case NodeType::Range: return escape_branch(c, static_cast<BranchNode&>(n), "range");
            case NodeType::With: return escape_branch(c, static_cast<BranchNode&>(n), "with");
            case NodeType::Template: return escape_call(c, *n.as<TemplateNode>());
            case NodeType::List: return escape_list(c, n.as<ListNode>());
            case NodeType::Break:
            case NodeType::Continue: {
                if (range_) range_->exits.push_back({c, &n, n.type() == NodeType::Break});
                Context dead;
                dead.state = State::Dead;
                return dead;
            }
            default: return c;
        }
    }

    Context escape_text_node(const Context& c, TextNode& n) {
        TextResult r = escape_text(c, n.text, *errors_);
        if (r.next.is_error()) return r.next;
        if (r.changed) edits_.texts[&n] = std::move(r.text);
        return r.next;
    }

    Context escape_call(const Context& c, TemplateNode& n) {
        auto [c1, dname] = escape_tree(c, &n, n.name);
        if (dname != n.name) edits_.calls[&n] = dname;
        return c1;
    }

    Context escape_action(Context c, ActionNode& n) {
        PipeNode& pipe = *n.pipe;
        // An assignment writes nothing.
        if (!pipe.decl.empty()) return c;
        c = nudge(c);
        for (std::size_t i = 0; i < pipe.cmds.size(); ++i) {
            IdentifierNode* id = first_ident(*pipe.cmds[i]);
            if (!id || !is_predefined_escaper(id->ident)) continue;
            bool last = i + 1 == pipe.cmds.size();
            if (!last || (c.state == State::Attr && c.delim == Delim::SpaceOrTagEnd && id->ident == "html")) {
                return node_error(ErrorCode::PredefinedEscaper, &n,
                                  "predefined escaper " + text::quote(id->ident) + " disallowed in template");
            }
        }
        std::vector<std::string> s;
        auto add = [&s](std::string_view f) { s.emplace_back(f); };
        switch (c.state) {
            case State::Error: return c;
            case State::URL:
            case State::CSSDqStr:
            case State::CSSSqStr:
            case State::CSSDqURL:
            case State::CSSSqURL:
            case State::CSSURL:
                switch (c.url_part) {
                    case UrlPart::None: add(fn::kUrlFilter); [[fallthrough]];
                    case UrlPart::PreQuery: add(is_css_string(c.state) ? fn::kCss : fn::kUrlNormalize); break;
                    case UrlPart::QueryOrFrag: add(fn::kUrlEscape); break;
                    case UrlPart::Unknown:
                        return node_error(ErrorCode::AmbigContext, &n,
                                          n.to_string() + " appears in an ambiguous context within a URL");
                }
                break;
            case State::JS:
                add(fn::kJsVal);
                // A value is an operand: a "/" after it divides.
                c.js_ctx = JsCtx::DivOp;
                break;
            case State::JSDqStr:
            case State::JSSqStr: add(fn::kJsStr); break;
            case State::JSBqStr:
                return node_error(ErrorCode::JSTemplate, &n, n.to_string() + " appears in a JS template literal");
            case State::JSRegexp: add(fn::kJsRegexp); break;
            case State::CSS: add(fn::kCssValue); break;
            case State::Text: add(fn::kHtml); break;
            case State::RCDATA: add(fn::kRcdata); break;
            case State::Attr: break;
            case State::AttrName:
            case State::Tag:
                c.state = State::AttrName;
                add(fn::kHtmlName);
                break;
            case State::Srcset: add(fn::kSrcset); break;
            default:
                if (is_comment(c.state)) add(fn::kComment);
                break;
        }
        switch (c.delim) {
            case Delim::None: break;
            case Delim::SpaceOrTagEnd: add(fn::kNospace); break;
            case Delim::DoubleQuote:
            case Delim::SingleQuote: add(fn::kAttr); break;
        }
        edits_.actions[&n] = std::move(s);
        return c;
    }

    Context escape_branch(const Context& c, BranchNode& n, std::string_view keyword) {
        if (out_of_stack()) return too_deep(&n);
        Context c0;
        if (keyword == "range") {
            RangeExits* outer = range_;
            RangeExits exits;
            range_ = &exits;
            c0 = escape_list(c, n.list.get());
            if (!c0.is_error()) c0 = join_exits(c0, exits);
            range_ = outer;
            if (c0.is_error()) return c0;
            // The body runs again from where it ended: it has to end there again.
            RangeExits again_exits;
            auto again = child();
            again->range_ = &again_exits;
            Context c1 = again->escape_list(c0, n.list.get());
            c0 = join(c0, c1, &n, keyword);
            if (c0.is_error()) return prefixed(c0, "on range loop re-entry: ", n.pos().line);
            c0 = join_exits(c0, again_exits);
            if (c0.is_error()) return c0;
        } else {
            c0 = escape_list(c, n.list.get());
        }
        Context c1 = n.else_list ? escape_list(c, n.else_list.get()) : c;
        return join(c0, c1, &n, keyword);
    }

    // Each break and continue leaves the loop in the context it stands in;
    // the breaks are met first.
    Context join_exits(Context c, const RangeExits& exits) {
        for (bool breaks : {true, false}) {
            for (const auto& e : exits.exits) {
                if (e.is_break != breaks) continue;
                c = join(c, e.ctx, e.node, "range");
                if (c.is_error())
                    return prefixed(c,
                                    breaks ? "at range loop break: " : "at range loop continue: ", e.node->pos().line);
            }
        }
        return c;
    }

    // Says where the failure was met, on the failure itself: met again on
    // another pass, it gets the prefix again.
    static Context prefixed(const Context& c, std::string_view prefix, int line) {
        EscapeError& e = *c.err;
        e.description.insert(0, prefix);
        if (line > 0 && e.col < 0) e.line = line;
        return c;
    }

    // The context where two branches meet: contexts that differ only in the
    // URL part or the meaning of "/" meet as unknown; one that has just
    // started an attribute value may meet one that is inside it.
    Context join(const Context& a, const Context& b, const Node* node, std::string_view keyword) const {
        if (a.is_error()) return a;
        if (b.is_error()) return b;
        // A branch that leaves the loop does not meet the others.
        if (a.state == State::Dead) return b;
        if (b.state == State::Dead) return a;
        if (a == b) return a;
        Context t = a;
        t.url_part = b.url_part;
        if (t == b) {
            t.url_part = UrlPart::Unknown;
            return t;
        }
        t = a;
        t.js_ctx = b.js_ctx;
        if (t == b) {
            t.js_ctx = JsCtx::Unknown;
            return t;
        }
        Context na = nudge(a);
        if (!(na == a)) {
            Context j = join(na, b, node, keyword);
            if (!j.is_error()) return j;
        }
        Context nb = nudge(b);
        if (!(nb == b)) {
            Context j = join(a, nb, node, keyword);
            if (!j.is_error()) return j;
        }
        return node_error(ErrorCode::BranchEnd, node,
                          "{{" + std::string(keyword) + "}} branches end in different contexts: " + a.to_string() +
                              ", " + b.to_string());
    }

    EscapeAccess& set_;
    const StackBudget* stack_;
    ErrorStore* errors_;
    std::shared_ptr<DerivedStore> store_;
    std::map<std::string, Context, std::less<>> output_;
    std::map<std::string, Tree*, std::less<>> derived_;
    std::set<std::string, std::less<>> called_;
    Edits edits_;
    RangeExits* range_ = nullptr;
    std::string parse_name_;
};

std::string message(const EscapeError& e, std::string_view page) {
    std::string m = "html/template:";
    m += e.name.empty() ? std::string(page) : e.name;
    if (e.line > 0) {
        m += ':';
        m += std::to_string(e.line);
        if (e.col >= 0) {
            m += ':';
            m += std::to_string(e.col);
        }
    }
    m += ": ";
    m += e.description;
    return m;
}

}  // namespace

Error escape_template(EscapeAccess& set, std::string_view name) {
    const Tree* page = set.lookup(name);
    // A page without a body is the set's to report.
    if (!page || !page->root) return {};
    install_functions(set);
    StackBudget stack;
    ErrorStore errors;
    Escaper e(set, &stack, &errors);
    auto [c, dname] = e.escape_tree(Context{}, nullptr, name);
    if (c.is_error()) return Error(message(*c.err, name));
    if (c.state != State::Text) {
        return Error("html/template:" + std::string(name) + ": ends in a non-text context: " + c.to_string());
    }
    e.commit();
    return {};
}

}  // namespace platform::tmpl::escape
