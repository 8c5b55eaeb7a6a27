// A set of named templates that call each other: parsed once, then executed
// by name from many threads at once without any lock in the caller.
//
// The engine in stages, each in files of its own:
//   parse/lexer   text to tokens; trim markers are applied here.
//   parse/parser  tokens to one Tree per template ({{define}} and {{block}}
//                 add more); function names must be known when parsing.
//   escape/       Html mode only, once per page before its first execution,
//                 under the set's lock: reads the page's text as a browser
//                 would (context.h, transition.cpp) and makes every action
//                 end in the escapers of the context it lands in, copying
//                 called templates for each context they are called in.
//                 Edits are published together or not at all (escape_hook.h).
//   exec          walks a Tree with a data value, writing to a Writer.
// Values (value.h) are immutable and cheap to copy: payloads are shared and
// records are read through field getters, so one data tree serves many
// executions at once. A string marked safe for a context (Content) passes
// that context's escaper unchanged. Output and error texts are those of Go's
// text/template and html/template.
// Limits: nesting deeper than parse::kMaxNesting fails the parse; template
// calls and control structures deeper than kMaxExecDepth fail the run; and
// parser, escaper and executor each stop with an error before using more
// than kStackBudget of stack (stack_budget.h), so that no template can
// overflow a request task's small stack.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/template/error.h"
#include "platform/template/escape_hook.h"
#include "platform/template/value.h"
#include "platform/template/writer.h"

namespace platform::tmpl {

enum class Mode {
    Text,  // output is written as the template says
    Html,  // each page is escaped by its HTML context before its first execution
};

class Set {
public:
    explicit Set(Mode mode = Mode::Text);
    ~Set();
    Set(const Set&) = delete;
    Set& operator=(const Set&) = delete;

    Mode mode() const noexcept;

    // Functions must be added before the texts that call them are parsed.
    void add_funcs(FuncMap funcs);

    // Parses text as the template `name` plus every template it defines.
    // A name already in the set is replaced, unless the new body is empty.
    // On failure the set is unchanged.
    Error parse(std::string_view name, std::string_view text);
    // Reads the file whole and parses it under its base name.
    Error parse_file(const std::string& path);

    // Executes the template `name` with dot set to data, writing into out as it
    // goes. In Html mode the first execution of a page escapes it; an escaping
    // failure is kept and returned by every execution of that page, before
    // anything is written.
    Error execute(Writer& out, std::string_view name, const Value& data) const;

    // True when the set holds a template of that name (its body may be empty).
    bool has(std::string_view name) const;
    // The names of all templates, sorted.
    std::vector<std::string> names() const;

    // Replaces the Html mode's preparation step (the HTML escaper by default).
    void set_escape_hook(EscapeHook hook);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::tmpl
