// The Html mode's preparation step, driven by stand-in hooks: once per page,
// edits published together, failures kept and nothing written for them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/template/set.h"

namespace {

using namespace platform::tmpl;
using namespace platform::tmpl::parse;

// Returns an error as text, so one comparison covers both outcomes; whatever was written before
// the error is dropped. Tests that care about partial output call `execute` themselves.
std::string run(const Set& set, std::string_view name, const Value& data = Value()) {
    StringWriter w;
    Error err = set.execute(w, name, data);
    return err ? "ERROR " + err.message() : w.out;
}

// Appends "| _wrap" to every printing action of a tree, the way an escaper
// appends its escaping functions.
void wrap_actions(Node& n) {
    if (auto* a = n.as<ActionNode>()) {
        // An action such as `{{$x := .}}` prints nothing, and a stage added to it would change the
        // stored value instead.
        if (a->pipe->decl.empty()) {
            // The new stage names only the function; the value of the stage before it arrives as
            // the argument, so `{{.}}` becomes `{{. | _wrap}}`.
            auto cmd = std::make_unique<CommandNode>(a->pos());
            cmd->args.push_back(std::make_unique<IdentifierNode>(a->pos(), "_wrap"));
            a->pipe->cmds.push_back(std::move(cmd));
        }
    } else if (auto* l = n.as<ListNode>()) {
        for (auto& c : l->nodes) wrap_actions(*c);
    } else if (auto* b = dynamic_cast<BranchNode*>(&n)) {
        // The walk covers both branches but does not follow template calls, so a called template
        // needs a walk of its own.
        wrap_actions(*b->list);
        if (b->else_list) wrap_actions(*b->else_list);
    }
}

TEST(EscapeHook, RunsOncePerPageAndPublishesItsEdits) {
    Set set(Mode::Html);
    ASSERT_FALSE(set.parse("page", R"(<{{.}}>{{template "part" .}})"));
    ASSERT_FALSE(set.parse("part", R"([{{.}}])"));
    int calls = 0;
    set.set_escape_hook([&](EscapeAccess& a, std::string_view name) -> Error {
        ++calls;
        a.add_func("_wrap", Function::fixed(1, [](std::span<const Value> v) -> FuncResult {
                       return Value("(" + std::string(v[0].as_string()) + ")");
                   }));
        wrap_actions(*a.edit(name)->root);
        // The called template gets a derived copy under another name.
        auto derived = a.lookup("part")->clone();
        derived->name = "part$wrapped";
        // Only the clone is changed here, which leaves "part" as parsed for anyone who runs it
        // directly.
        wrap_actions(*derived->root);
        a.put(std::move(derived));
        // The page's call must be pointed at the copy, or it would still run the unwrapped "part".
        for (auto& n : a.edit(name)->root->nodes)
            if (auto* t = n->as<TemplateNode>()) t->name = "part$wrapped";
        // Storing a copy under another name does not settle "part" itself, which is why running it
        // later calls the hook a second time.
        EXPECT_FALSE(a.prepared("part"));
        return {};
    });
    EXPECT_EQ(run(set, "page", Value("x")), "<(x)>[(x)]");
    // The same page with new data: the kept preparation is reused, and a second wrapping would
    // show as "((y))".
    EXPECT_EQ(run(set, "page", Value("y")), "<(y)>[(y)]");
    EXPECT_EQ(calls, 1);
    // The called template itself is untouched and prepared on its own.
    EXPECT_EQ(run(set, "part", Value("z")), "[(z)]");
    EXPECT_EQ(calls, 2);
}

TEST(EscapeHook, AFailureIsKeptAndNothingIsWritten) {
    Set set(Mode::Html);
    ASSERT_FALSE(set.parse("bad", "text {{.}}"));
    ASSERT_FALSE(set.parse("good", "fine"));
    int calls = 0;
    set.set_escape_hook([&](EscapeAccess& a, std::string_view name) -> Error {
        ++calls;
        a.edit(name)->root->nodes.clear();  // dropped with the failure
        if (name == "bad") return Error("html/template:bad:1:7: cannot escape");
        return {};
    });
    for (int i = 0; i < 3; ++i) {
        StringWriter w;
        EXPECT_EQ(set.execute(w, "bad", Value()).message(), "html/template:bad:1:7: cannot escape");
        // Even the literal "text " in front of the action is missing, so the failure comes before
        // any output.
        EXPECT_EQ(w.out, "");
    }
    EXPECT_EQ(calls, 1);
    // The same clearing edit is published here because the hook succeeded, so "fine" is gone from
    // the page.
    EXPECT_EQ(run(set, "good"), "");
    EXPECT_EQ(calls, 2);
}

TEST(EscapeHook, MarkedTemplatesAreNotPreparedAgain) {
    Set set(Mode::Html);
    ASSERT_FALSE(set.parse("page", R"({{template "part"}})"));
    ASSERT_FALSE(set.parse("part", "p"));
    std::vector<std::string> seen;
    set.set_escape_hook([&](EscapeAccess& a, std::string_view name) -> Error {
        seen.emplace_back(name);
        // Settles "part" while the hook is working on "page", so the later direct run of "part"
        // must not reach the hook.
        if (name == "page") a.mark_prepared("part");
        return {};
    });
    EXPECT_EQ(run(set, "page"), "p");
    EXPECT_EQ(run(set, "part"), "p");
    EXPECT_EQ(seen, std::vector<std::string>{"page"});
}

TEST(EscapeHook, AnAppendingFunctionWritesTheLastStageItself) {
    Set set(Mode::Html);
    ASSERT_FALSE(set.parse("page", R"({{.}}|{{. | printf "%s!"}}|{{$x := .}}{{printf "%s" $x}})"));
    int impl_calls = 0;
    set.set_escape_hook([&](EscapeAccess& a, std::string_view name) -> Error {
        // The ordinary implementation is there only to be counted; if it were used, the page would
        // print "impl".
        Function f = Function::variadic(0, [&](std::span<const Value>) -> FuncResult {
            ++impl_calls;
            return Value("impl");
        });
        // Writes straight into the output and returns an error message, with an empty string
        // meaning success.
        f.append = [](std::span<const Value> v, std::string& out) -> std::string {
            out += "<" + std::string(v[0].as_string()) + ">";
            return v[0].as_string() == "fail!" ? "no" : "";
        };
        a.add_func("_wrap", std::move(f));
        wrap_actions(*a.edit(name)->root);
        return {};
    });
    // Three actions print. The second passes "v!" on from `printf`, and the assignment adds
    // nothing.
    EXPECT_EQ(run(set, "page", Value("v")), "<v>|<v!>|<v>");
    EXPECT_EQ(impl_calls, 0);
    StringWriter w;
    // The first action gets "fail" and succeeds; the second gets "fail!" and returns "no". The
    // added stage carries its action's position, so 1:8 points at the second action.
    EXPECT_EQ(set.execute(w, "page", Value("fail")).message(),
              R"(template: page:1:8: executing "page" at <_wrap>: error calling _wrap: no)");
}

TEST(EscapeHook, HtmlModeWithoutAHookExecutesAsWritten) {
    Set set(Mode::Html);
    set.set_escape_hook(nullptr);
    ASSERT_FALSE(set.parse("page", "<b>{{.}}</b>"));
    // With no hook nothing is escaped, so the value's tag reaches the output as it is.
    EXPECT_EQ(run(set, "page", Value("<i>")), "<b><i></b>");
}

TEST(EscapeHook, ManyThreadsFirstExecutePrepareOnce) {
    Set set(Mode::Html);
    ASSERT_FALSE(set.parse("page", "{{.}}"));
    // Atomic because the hook runs on whichever thread gets there first.
    std::atomic<int> calls{0};
    set.set_escape_hook([&](EscapeAccess& a, std::string_view name) -> Error {
        ++calls;
        a.add_func("_wrap", Function::fixed(1, [](std::span<const Value> v) -> FuncResult {
                       return Value("[" + std::string(v[0].as_string()) + "]");
                   }));
        wrap_actions(*a.edit(name)->root);
        return {};
    });
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // A result of "v" would mean a page run before its preparation was published, and
            // "[[v]]" one prepared twice. Mismatches are only counted here and checked after the
            // joins.
            for (int i = 0; i < 200; ++i)
                if (run(set, "page", Value("v")) != "[v]") ++wrong;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
