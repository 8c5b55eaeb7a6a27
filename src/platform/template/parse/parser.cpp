/*
 * Turns one template's text into parse trees, one for the text itself and more for the define and
 * block bodies in it, or into a single error message. parse_text builds a Parser, whose
 * constructor lexes the whole text up front; run() then walks the tokens by recursive descent,
 * through lists and branches down to pipelines, commands and operands. Token index, known
 * variables, range depth and nesting depth are shared by these methods, so a method that changes
 * the last three for a body must put them back. A problem throws Failure up to run(), which then
 * returns no trees.
 */
#include "platform/template/parse/parser.h"

#include <array>

#include "platform/template/parse/lexer.h"
#include "platform/template/parse/literal.h"
#include "platform/template/stack_budget.h"
#include "platform/text/quote.h"

namespace platform::tmpl::parse {

namespace {

// These names are accepted without asking has_func; a function name outside the list must be known
// to has_func or term() rejects it.
constexpr std::array<std::string_view, 19> kBuiltins = {"and", "call", "html",  "index",  "slice",   "js",       "len",
                                                        "not", "or",   "print", "printf", "println", "urlquery", "eq",
                                                        "ge",  "gt",   "le",    "lt",     "ne"};

// Thrown by fail() and caught in run(). The message is already complete with template name and
// line, so nothing on the way up adds to it.
struct Failure {
    std::string message;
};

// An {{end}} or {{else}} that closes the list being parsed.
struct Closer {
    // Eof means that no closer was met, so callers test this after text_or_action() before they
    // use the node.
    Tok type = Tok::Eof;
    Pos pos;
};

// Good for one run(): the token index is not rewound and the trees are moved out. toks_ does not
// change after construction, so a Token reference stays valid across next(), backup() and
// recursive calls.
class Parser {
public:
    // has_func is kept by reference and must outlive the parser, as term() calls it during run().
    Parser(std::string_view name, std::string_view text, const std::function<bool(std::string_view)>& has_func)
        : name_(name), has_func_(has_func) {
        LexOptions o;
        // A caller's own function named "break" or "continue" turns the matching option off, so
        // this must be settled before the text is lexed.
        o.break_ok = !has_func("break");
        o.continue_ok = !has_func("continue");
        toks_ = lex(text, o);
    }

    ParseResult run() {
        ParseResult r;
        try {
            auto top = std::make_unique<Tree>();
            top->name = name_;
            top->parse_name = name_;
            top->root = std::make_unique<ListNode>(Pos{});
            vars_ = {"$"};
            while (peek().type != Tok::Eof) {
                // Definitions are recognised only here, at the top level. Inside a list the define
                // keyword reaches pipeline(), which rejects it as unexpected in command.
                if (peek().type == Tok::LeftDelim && peek_after_delim().type == Tok::Define) {
                    next();
                    next_non_space();
                    definition();
                    continue;
                }
                Closer c;
                NodePtr n = text_or_action(c);
                // At the top level no list is open, so a closer has nothing to close.
                if (c.type == Tok::End) fail("unexpected {{end}}");
                if (c.type == Tok::Else) fail("unexpected {{else}}");
                if (n) top->root->nodes.push_back(std::move(n));
            }
            // The main tree goes in last, after the definitions in its text. If the text of "a" is
            // blank apart from {{define "a"}}x{{end}}, add() keeps the defined body and drops the
            // blank one.
            add(std::move(top));
            r.trees = std::move(trees_);
        } catch (Failure& f) {
            r.error = std::move(f.message);
            r.trees.clear();
        }
        return r;
    }

private:
    // --- tokens ---
    const Token& peek() {
        // Reading past the end yields the last token again, so lookahead needs no bounds checks;
        // toks_ must hold at least one token.
        const Token& t = toks_[std::min(i_, toks_.size() - 1)];
        // fail() reports this line, so an error names the line of the token last looked at.
        // backup() leaves it unchanged.
        line_ = t.line;
        if (t.type == Tok::Error) error_token(t);
        return t;
    }
    const Token& next() {
        const Token& t = peek();
        // The index advances even at the last token, so that one backup() undoes exactly one
        // next().
        ++i_;
        return t;
    }
    void backup() { --i_; }
    const Token& peek_non_space() {
        while (peek().type == Tok::Space) next();
        return peek();
    }
    const Token& next_non_space() {
        peek_non_space();
        return next();
    }
    // Looks past spaces without consuming anything. The current token must be the left delimiter,
    // because the search starts one after it; an error token found here is not raised until peek()
    // reaches it.
    const Token& peek_after_delim() {
        std::size_t j = i_ + 1;
        while (j < toks_.size() && toks_[j].type == Tok::Space) ++j;
        return toks_[std::min(j, toks_.size() - 1)];
    }
    static Pos pos_of(const Token& t) { return Pos{t.line, t.col}; }

    // Out of line with a view, so callers' frames hold no message strings:
    // the parser recurses once per nesting level.
    [[noreturn, gnu::noinline]] void fail(std::string_view msg) {
        throw Failure{"template: " + name_ + ":" + std::to_string(line_) + ": " + std::string(msg)};
    }
    [[noreturn]] void error_token(const Token& t) {
        std::string extra;
        if (action_line_ != 0 && action_line_ != t.line)
            extra = " in action started at " + name_ + ":" + std::to_string(action_line_);
        line_ = t.line;
        fail(t.message + extra);
    }
    [[noreturn]] void unexpected(const Token& t, std::string_view context) {
        fail("unexpected " + describe(t) + " in " + std::string(context));
    }
    const Token& expect(Tok type, std::string_view context) {
        const Token& t = next_non_space();
        if (t.type != type) unexpected(t, context);
        return t;
    }

    void enter() {
        // Exactly kMaxNesting levels are allowed; the stack budget may stop the recursion sooner,
        // with the same message. Calls pair with leave(), except on failure, when the whole parse
        // is given up and the count no longer matters.
        if (++depth_ > kMaxNesting || stack_.exceeded()) too_deep();
    }
    [[noreturn, gnu::noinline]] void too_deep() {
        fail("nesting too deep (more than " + std::to_string(kMaxNesting) + " levels)");
    }
    void leave() { --depth_; }

    // --- trees ---
    void add(std::unique_ptr<Tree> t) {
        // Two bodies of one name are allowed if at least one is empty: an empty earlier body is
        // replaced in place, an empty later one is dropped, and two with content are an error.
        for (auto& have : trees_) {
            if (have->name != t->name) continue;
            if (is_empty_tree(have->root.get())) {
                have = std::move(t);
            } else if (!is_empty_tree(t->root.get())) {
                fail("template: multiple definition of template \"" + t->name + "\"");
            }
            return;
        }
        trees_.push_back(std::move(t));
    }

    std::string template_name(const Token& t, std::string_view context) {
        if (t.type != Tok::String && t.type != Tok::RawString) unexpected(t, context);
        std::string s;
        if (!unquote_string(t.text, s)) fail("invalid syntax");
        return s;
    }

    void definition() {
        constexpr std::string_view context = "define clause";
        const Token& nt = next_non_space();
        std::string name = template_name(nt, context);
        expect(Tok::RightDelim, context);
        // A definition sees only "$". After {{$x := 1}}, using $x inside a define fails as an
        // undefined variable, and $x is known again after its {{end}}.
        auto saved = std::move(vars_);
        vars_ = {"$"};
        auto t = std::make_unique<Tree>();
        t->name = std::move(name);
        t->parse_name = name_;
        Closer c;
        t->root = item_list(c);
        if (c.type != Tok::End) fail("unexpected {{else}} in " + std::string(context));
        vars_ = std::move(saved);
        add(std::move(t));
    }

    // Parses until {{end}} or {{else}}, which is reported in closer.
    std::unique_ptr<ListNode> item_list(Closer& closer) {
        // The list takes the position of its first item, or of the closing action's delimiter when
        // the body is empty.
        auto list = std::make_unique<ListNode>(pos_of(peek_non_space()));
        while (peek_non_space().type != Tok::Eof) {
            Closer c;
            NodePtr n = text_or_action(c);
            if (c.type != Tok::Eof) {
                closer = c;
                return list;
            }
            if (n) list->nodes.push_back(std::move(n));
        }
        // Only {{end}} or {{else}} may finish a list, so running out of tokens means that a body
        // was left open.
        fail("unexpected EOF");
    }

    NodePtr text_or_action(Closer& closer) {
        const Token& t = next_non_space();
        switch (t.type) {
            case Tok::Text: return std::make_unique<TextNode>(pos_of(t), std::string(t.text));
            case Tok::LeftDelim: {
                // Remembered for error_token() while the action is read, then cleared so that a
                // lexer error in later text is not blamed on it. Actions nested in a body
                // overwrite and clear it too.
                action_line_ = t.line;
                NodePtr n = action(closer);
                action_line_ = 0;
                return n;
            }
            case Tok::Comment: return std::make_unique<CommentNode>(pos_of(t), std::string(t.text));
            default: unexpected(t, "input");
        }
    }

    NodePtr action(Closer& closer) {
        const Token& t = next_non_space();
        switch (t.type) {
            case Tok::Block: return block();
            case Tok::Break: return break_or_continue(t, true);
            case Tok::Continue: return break_or_continue(t, false);
            case Tok::Else: {
                // "else if" and "else with" leave the keyword for the branch that follows.
                Tok k = peek_non_space().type;
                // Only the keyword is checked here; branch() decides whether it fits. In an if,
                // {{else with .B}} passes this test, but item_list() then meets the with keyword
                // and fails.
                if (k != Tok::If && k != Tok::With) expect(Tok::RightDelim, "else");
                closer = Closer{Tok::Else, pos_of(t)};
                return nullptr;
            }
            case Tok::End:
                expect(Tok::RightDelim, "end");
                closer = Closer{Tok::End, pos_of(t)};
                return nullptr;
            case Tok::If: return branch<IfNode>(t, "if");
            case Tok::Range: return branch<RangeNode>(t, "range");
            case Tok::With: return branch<WithNode>(t, "with");
            case Tok::Template: return template_call();
            default: break;
        }
        // The token belongs to the pipeline, so it is put back for pipeline() to read as its
        // first.
        backup();
        const Token& first = peek_non_space();
        Pos p = pos_of(first);
        return std::make_unique<ActionNode>(p, pipeline("command", Tok::RightDelim));
    }

    NodePtr break_or_continue(const Token& t, bool is_break) {
        if (range_depth_ == 0) fail(is_break ? "{{break}} outside {{range}}" : "{{continue}} outside {{range}}");
        const Token& e = next_non_space();
        if (e.type != Tok::RightDelim) unexpected(e, is_break ? "{{break}}" : "{{continue}}");
        if (is_break) return std::make_unique<BreakNode>(pos_of(t));
        return std::make_unique<ContinueNode>(pos_of(t));
    }

    template <class N>
    NodePtr branch(const Token& t, std::string_view context) {
        enter();
        auto node = std::make_unique<N>(pos_of(t));
        // Taken before the pipeline, so its variables end with the branch: {{with $x := .A}} grows
        // vars_ from 1 to 2 for the body, and {{end}} cuts it back to 1.
        std::size_t mark = vars_.size();
        node->pipe = pipeline(context, Tok::RightDelim);
        bool is_range = N::kType == NodeType::Range;
        if (is_range) ++range_depth_;
        Closer c;
        node->list = item_list(c);
        // Lowered before the else part is read, so {{break}} in a range's {{else}} needs another
        // range around it.
        if (is_range) --range_depth_;
        if (c.type == Tok::Else) {
            Tok k = peek_non_space().type;
            if ((N::kType == NodeType::If && k == Tok::If) || (N::kType == NodeType::With && k == Tok::With)) {
                // {{else if x}} is {{else}}{{if x}}...{{end}} sharing one {{end}}.
                const Token& kw = next_non_space();
                node->else_list = std::make_unique<ListNode>(pos_of(kw));
                // The inner branch consumes the shared {{end}}, so none is read here. It runs
                // before leave(), so each further {{else if}} counts as one more nesting level.
                node->else_list->nodes.push_back(branch<N>(kw, context));
            } else {
                Closer c2;
                node->else_list = item_list(c2);
                if (c2.type != Tok::End) fail("expected end; found {{else}}");
            }
        }
        vars_.resize(mark);
        leave();
        node->set_pos(node->pipe->pos());
        return node;
    }

    NodePtr template_call() {
        constexpr std::string_view context = "template clause";
        const Token& nt = next_non_space();
        auto node = std::make_unique<TemplateNode>(pos_of(nt), template_name(nt, context));
        // The pipeline is optional here, unlike in block(), where a missing one fails with
        // "missing value for block clause".
        if (next_non_space().type != Tok::RightDelim) {
            backup();
            node->pipe = pipeline(context, Tok::RightDelim);
        }
        return node;
    }

    // {{block "name" pipeline}}body{{end}}: defines name and calls it here.
    NodePtr block() {
        constexpr std::string_view context = "block clause";
        const Token& nt = next_non_space();
        Pos p = pos_of(nt);
        std::string name = template_name(nt, context);
        auto call = std::make_unique<TemplateNode>(p, name);
        // Read before the variables are swapped out, so the argument may use those of the
        // surrounding template, while the body below sees only "$".
        call->pipe = pipeline(context, Tok::RightDelim);
        auto saved = std::move(vars_);
        vars_ = {"$"};
        int saved_range = range_depth_;
        // The body is a template of its own, so {{break}} in a block fails even when the block
        // stands inside a range.
        range_depth_ = 0;
        enter();
        auto tree = std::make_unique<Tree>();
        tree->name = std::move(name);
        tree->parse_name = name_;
        Closer c;
        tree->root = item_list(c);
        if (c.type != Tok::End) fail("unexpected {{else}} in " + std::string(context));
        leave();
        range_depth_ = saved_range;
        vars_ = std::move(saved);
        add(std::move(tree));
        return call;
    }

    std::unique_ptr<PipeNode> pipeline(std::string_view context, Tok end) {
        auto pipe = std::make_unique<PipeNode>(pos_of(peek_non_space()));
        declarations(*pipe, context);
        for (;;) {
            const Token& t = next_non_space();
            // The end token is consumed here, so callers must not expect it again. A wrong closer,
            // as in {{(.A}}, matches neither the end nor a case below and is reported as
            // unexpected.
            if (t.type == end) break;
            switch (t.type) {
                case Tok::Bool:
                case Tok::CharConstant:
                case Tok::Dot:
                case Tok::Field:
                case Tok::Identifier:
                case Tok::Number:
                case Tok::Nil:
                case Tok::RawString:
                case Tok::String:
                case Tok::Variable:
                case Tok::LeftParen:
                    backup();
                    pipe->cmds.push_back(command());
                    break;
                default: unexpected(t, context);
            }
        }
        if (pipe->cmds.empty()) fail("missing value for " + std::string(context));
        // Later stages receive the previous result, so they cannot start with a constant or dot:
        // {{.A | 3}} fails at stage 2. Only the first argument counts, so {{.A | f 3}} passes, and
        // command() guarantees that there is one.
        for (std::size_t i = 1; i < pipe->cmds.size(); ++i) {
            switch (pipe->cmds[i]->args[0]->type()) {
                case NodeType::Bool:
                case NodeType::Dot:
                case NodeType::Nil:
                case NodeType::Number:
                case NodeType::String: fail("non executable command in pipeline stage " + std::to_string(i + 1));
                default: break;
            }
        }
        return pipe;
    }

    // "$x :=", "$x =", and in range "$i, $e :=".
    void declarations(PipeNode& pipe, std::string_view context) {
        for (;;) {
            if (peek_non_space().type != Tok::Variable) return;
            std::size_t at_var = i_;
            const Token& v = next();
            const Token& after = peek_non_space();
            if (after.type == Tok::Assign || after.type == Tok::Declare) {
                pipe.is_assign = after.type == Tok::Assign;
                next();
                pipe.decl.push_back(
                    std::make_unique<VariableNode>(pos_of(v), std::vector<std::string>{std::string(v.text)}));
                // Known from here on, so the commands of this same pipeline may already use the
                // name.
                vars_.emplace_back(v.text);
                return;
            }
            if (after.type == Tok::Char && after.text == ",") {
                next();
                pipe.decl.push_back(
                    std::make_unique<VariableNode>(pos_of(v), std::vector<std::string>{std::string(v.text)}));
                vars_.emplace_back(v.text);
                // For "$i, $e :=" the first pass stores $i and loops, and the second stores $e and
                // returns. A comma after the second variable, or after the first outside range, is
                // too many.
                if (context == "range" && pipe.decl.size() < 2) {
                    Tok k = peek_non_space().type;
                    if (k == Tok::Variable || k == Tok::RightDelim || k == Tok::RightParen) continue;
                    fail("range can only initialize variables");
                }
                fail("too many declarations in " + std::string(context));
            }
            // Rewinds by index, since several spaces may have been skipped and backup() undoes one
            // token. The space matters: without it "$x .A" would be read as the single operand
            // $x.A.
            i_ = at_var;  // not a declaration: the variable is an operand
            return;
        }
    }

    std::unique_ptr<CommandNode> command() {
        auto cmd = std::make_unique<CommandNode>(pos_of(peek_non_space()));
        for (;;) {
            peek_non_space();
            if (NodePtr op = operand()) cmd->args.push_back(std::move(op));
            const Token& t = next();
            switch (t.type) {
                case Tok::Space: continue;
                case Tok::RightDelim:
                // Put back for pipeline() to compare with its own end token; a pipe is consumed,
                // as it only separates commands.
                case Tok::RightParen: backup(); break;
                case Tok::Pipe: break;
                default: unexpected(t, "operand");
            }
            break;
        }
        if (cmd->args.empty()) fail("empty command");
        return cmd;
    }

    NodePtr operand() {
        NodePtr node = term();
        if (!node) return nullptr;
        // Uses peek() so that a space ends the operand: $x.A is one operand, $x .A is two.
        if (peek().type != Tok::Field) return node;
        Pos p = pos_of(peek());
        std::vector<std::string> fields;
        while (peek().type == Tok::Field) fields.emplace_back(next().text.substr(1));
        switch (node->type()) {
            // A field chain is one node, placed where its second element starts.
            case NodeType::Field: {
                auto* f = node->as<FieldNode>();
                f->ident.insert(f->ident.end(), fields.begin(), fields.end());
                // In .A.B the node has names A and B but the position of .B.
                f->set_pos(p);
                return node;
            }
            case NodeType::Variable: {
                auto* v = node->as<VariableNode>();
                v->ident.insert(v->ident.end(), fields.begin(), fields.end());
                v->set_pos(p);
                return node;
            }
            case NodeType::Bool:
            case NodeType::String:
            case NodeType::Number:
            case NodeType::Nil:
            case NodeType::Dot: {
                fail("unexpected . after term " + platform::text::quote(node->to_string()));
            }
            // Function names and parenthesized pipelines have no name list to extend, so they are
            // wrapped in a chain node.
            default: {
                auto chain = std::make_unique<ChainNode>(p, std::move(node));
                chain->field = std::move(fields);
                return chain;
            }
        }
    }

    NodePtr term() {
        const Token& t = next_non_space();
        Pos p = pos_of(t);
        switch (t.type) {
            case Tok::Identifier:
                if (!is_builtin_function(t.text) && !has_func_(t.text))
                    fail("function \"" + std::string(t.text) + "\" not defined");
                return std::make_unique<IdentifierNode>(p, std::string(t.text));
            case Tok::Dot: return std::make_unique<DotNode>(p);
            case Tok::Nil: return std::make_unique<NilNode>(p);
            case Tok::Variable: {
                bool known = false;
                for (const auto& v : vars_)
                    if (v == t.text) known = true;
                if (!known) fail("undefined variable \"" + std::string(t.text) + "\"");
                return std::make_unique<VariableNode>(p, std::vector<std::string>{std::string(t.text)});
            }
            case Tok::Field:
                return std::make_unique<FieldNode>(p, std::vector<std::string>{std::string(t.text.substr(1))});
            case Tok::Bool: return std::make_unique<BoolNode>(p, t.text == "true");
            case Tok::CharConstant:
            case Tok::Number: {
                auto n = std::make_unique<NumberNode>(p, std::string(t.text));
                // Fills in the node's values and flags; an empty string means success.
                std::string err = read_number(*n, t.type == Tok::CharConstant);
                if (!err.empty()) fail(err);
                return n;
            }
            case Tok::LeftParen: {
                enter();
                auto pipe = pipeline("parenthesized pipeline", Tok::RightParen);
                leave();
                return pipe;
            }
            case Tok::String:
            case Tok::RawString: {
                std::string s;
                if (!unquote_string(t.text, s)) fail("invalid syntax");
                return std::make_unique<StringNode>(p, std::string(t.text), std::move(s));
            }
            // No operand starts here. The token is put back for command() to judge, though spaces
            // before it stay consumed.
            default: backup(); return nullptr;
        }
    }

    std::string name_;
    const std::function<bool(std::string_view)>& has_func_;
    std::vector<Token> toks_;
    std::size_t i_ = 0;
    int line_ = 1;
    int action_line_ = 0;
    int range_depth_ = 0;
    // Open branches, blocks and parentheses together, not one count for each.
    int depth_ = 0;
    StackBudget stack_;
    // Names in scope, innermost last, so leaving a scope is a cut at the end. A name may appear
    // twice when it is declared again.
    std::vector<std::string> vars_;
    // In order of first completion, with one entry per name, which add() ensures.
    std::vector<std::unique_ptr<Tree>> trees_;
};

}  // namespace

bool is_builtin_function(std::string_view name) {
    for (auto b : kBuiltins)
        if (b == name) return true;
    return false;
}

ParseResult parse_text(std::string_view name, std::string_view text,
                       const std::function<bool(std::string_view)>& has_func) {
    // The parser lives only for this expression, so has_func need not outlast the call. It is
    // asked about "break" and "continue" even when the text is empty.
    return Parser(name, text, has_func).run();
}

}  // namespace platform::tmpl::parse
