// How the HTML escaper plugs into a Set.
//
// The escaper lives in escape/ and is built into this library. It provides,
// in escape/escape.h:
//
//   namespace platform::tmpl::escape {
//   Error escape_template(EscapeAccess& set, std::string_view name);
//   }
//
// A Set in Mode::Html calls it once per page, at the page's first execution,
// under the set's lock. When it returns no error its edits are published
// together and the page is marked prepared; when it returns an error the edits
// are dropped, the error is kept for the page and every execution of the page
// returns it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/template/error.h"
#include "platform/template/parse/node.h"
#include "platform/template/value.h"

namespace platform::tmpl {

// The set as the escaper sees it during one preparation. Executions that run
// meanwhile keep reading the published trees, so edits are made on private
// copies and become visible only when the preparation succeeds.
class EscapeAccess {
public:
    virtual ~EscapeAccess() = default;

    // The template's tree as it stands in this preparation (edits included);
    // nullptr when there is no such template or it has no body.
    virtual const parse::Tree* lookup(std::string_view name) const = 0;
    // A private copy of the template's tree to change in place; the same copy
    // on every call during this preparation. nullptr when lookup() is.
    virtual parse::Tree* edit(std::string_view name) = 0;
    // Adds a template under tree->name (a derived copy for another context) or
    // replaces the one of that name.
    virtual void put(std::unique_ptr<parse::Tree> tree) = 0;

    // True when the template was prepared already, by an earlier page or by
    // mark_prepared in a preparation that succeeded.
    virtual bool prepared(std::string_view name) const = 0;
    // Marks another template as escaped along with this page, so that
    // executing it by its own name later does not prepare it again.
    virtual void mark_prepared(std::string_view name) = 0;

    // A function the set knows (registered, or added by add_func); nullptr for
    // built-ins and unknown names.
    virtual const Function* func(std::string_view name) const = 0;
    // True for the language's own functions ("html", "urlquery", "print"...).
    virtual bool is_builtin(std::string_view name) const = 0;
    // Adds a function callable from pipelines, such as an escaping function.
    virtual void add_func(std::string name, Function fn) = 0;
};

using EscapeHook = std::function<Error(EscapeAccess& set, std::string_view name)>;

}  // namespace platform::tmpl
