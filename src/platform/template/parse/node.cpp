/*
 * Writes a parsed tree back as template source and tells whether a tree has any real content. Each
 * node appends its own syntax to one shared string and calls write() on its children, so the
 * output grows left to right in tree order. Delimiters come from the nodes that form a whole
 * action; pipelines, commands and operands write only what goes between them. The result is a
 * normalised spelling with fixed spacing.
 */
#include "platform/template/parse/node.h"

#include "platform/text/ascii.h"
#include "platform/text/quote.h"

namespace platform::tmpl::parse {

namespace {
// A pipeline used as an operand needs its parentheses back: without them "f (g x)" would read as f
// with two arguments. Nodes that own a pipeline call its write() directly, so no parentheses
// appear there.
void write_arg(std::string& out, const Node& n) {
    if (n.type() == NodeType::Pipe) {
        out += '(';
        n.write(out);
        out += ')';
    } else {
        n.write(out);
    }
}
}  // namespace

void ListNode::write(std::string& out) const {
    for (const auto& n : nodes) n->write(out);
}

void TextNode::write(std::string& out) const { out += text; }

void CommentNode::write(std::string& out) const {
    out += "{{";
    out += text;
    out += "}}";
}

void VariableNode::write(std::string& out) const {
    for (std::size_t i = 0; i < ident.size(); ++i) {
        // The first element is written bare and must carry its own "$": {"$x", "Name"} gives
        // "$x.Name". FieldNode puts a dot before each element instead.
        if (i > 0) out += '.';
        out += ident[i];
    }
}

void PipeNode::write(std::string& out) const {
    // Variables come first, then the commands, as in "$i, $v := f x | g".
    if (!decl.empty()) {
        for (std::size_t i = 0; i < decl.size(); ++i) {
            if (i > 0) out += ", ";
            decl[i]->write(out);
        }
        out += is_assign ? " = " : " := ";
    }
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        if (i > 0) out += " | ";
        cmds[i]->write(out);
    }
}

void ActionNode::write(std::string& out) const {
    out += "{{";
    pipe->write(out);
    out += "}}";
}

void CommandNode::write(std::string& out) const {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ' ';
        write_arg(out, *args[i]);
    }
}

void IdentifierNode::write(std::string& out) const { out += ident; }
void DotNode::write(std::string& out) const { out += '.'; }
void NilNode::write(std::string& out) const { out += "nil"; }

void FieldNode::write(std::string& out) const {
    for (const auto& id : ident) {
        out += '.';
        out += id;
    }
}

void ChainNode::write(std::string& out) const {
    // The operand may be a pipeline, giving "(f x).Name".
    write_arg(out, *node);
    for (const auto& f : field) {
        out += '.';
        out += f;
    }
}

void BoolNode::write(std::string& out) const { out += value ? "true" : "false"; }
// Writes the original spelling, not the parsed value, so 0x1F or 1_000 comes out unchanged.
void NumberNode::write(std::string& out) const { out += text; }
void StringNode::write(std::string& out) const { out += quoted; }

// Shared by if, range and with; pipe and list must be set. An else branch that is present but
// empty still prints "{{else}}", and an if nested in it prints as a full block with its own
// "{{end}}".
void BranchNode::write_branch(std::string& out, std::string_view keyword) const {
    out += "{{";
    out += keyword;
    out += ' ';
    pipe->write(out);
    out += "}}";
    list->write(out);
    if (else_list) {
        out += "{{else}}";
        else_list->write(out);
    }
    out += "{{end}}";
}

void IfNode::write(std::string& out) const { write_branch(out, "if"); }
void RangeNode::write(std::string& out) const { write_branch(out, "range"); }
void WithNode::write(std::string& out) const { write_branch(out, "with"); }

void TemplateNode::write(std::string& out) const {
    out += "{{template ";
    // The name is quoted afresh, with any escapes it needs, unlike StringNode, which repeats its
    // stored spelling.
    platform::text::append_quoted(out, name);
    if (pipe) {
        out += ' ';
        pipe->write(out);
    }
    out += "}}";
}

void BreakNode::write(std::string& out) const { out += "{{break}}"; }
void ContinueNode::write(std::string& out) const { out += "{{continue}}"; }

// Empty means nothing but white space and comments, at any depth of lists; a null tree counts as
// empty. Any other node makes the tree non-empty, even an action that would print nothing.
bool is_empty_tree(const Node* n) noexcept {
    if (n == nullptr) return true;
    switch (n->type()) {
        case NodeType::List:
            for (const auto& c : static_cast<const ListNode*>(n)->nodes)
                if (!is_empty_tree(c.get())) return false;
            return true;
        case NodeType::Comment: return true;
        case NodeType::Text:
            for (unsigned char c : static_cast<const TextNode*>(n)->text)
                if (!platform::text::is_space(c)) return false;
            return true;
        default: return false;
    }
}

}  // namespace platform::tmpl::parse
