// Naming and redefinition rules of a set, function resolution, files, and
// the failures of execution by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "platform/template/set.h"

namespace {

using namespace platform::tmpl;

// Folds the outcome of a run into one string, so that a table can expect output or failure alike.
// On an error, what the writer had already received is dropped; tests that care about partial
// output call execute themselves.
std::string run(const Set& set, std::string_view name, const Value& data = Value()) {
    StringWriter w;
    Error err = set.execute(w, name, data);
    return err ? "ERROR " + err.message() : w.out;
}

struct Parse {
    const char* name;
    const char* text;
};

// One scenario: the texts are parsed in order into one set, then the names in expect are executed.
// An empty expect checks the error alone.
struct RedefinitionCase {
    const char* what;
    std::vector<Parse> parses;
    const char* error;                                        // of the last parse; "" when all parse
    std::vector<std::pair<const char*, const char*>> expect;  // name, output
};

TEST(TemplateSet, RedefinitionRules) {
    const RedefinitionCase cases[] = {
        {"a text defines templates besides its own",
         {{"page", R"({{define "head"}}H{{end}}[{{template "head"}}])"}},
         "",
         {{"page", "[H]"}, {"head", "H"}}},
        {"two bodies for one name in one text",
         {{"t", R"({{define "x"}}1{{end}}{{define "x"}}2{{end}})"}},
         R"(template: t:1: template: multiple definition of template "x")",
         {}},
        {"the text's own body and a define of its name",
         {{"a", R"(text{{define "a"}}y{{end}})"}},
         R"(template: a:1: template: multiple definition of template "a")",
         {}},
        {"an empty own body leaves a define of its name", {{"a", R"( {{define "a"}}y{{end}})"}}, "", {{"a", "y"}}},
        {"an empty define next to a full one, either order",
         {{"t",
           R"({{define "x"}} {{end}}{{define "x"}}X{{end}}{{define "y"}}Y{{end}}{{define "y"}}{{/* c */}}{{end}})"}},
         "",
         {{"x", "X"}, {"y", "Y"}}},
        {"a later text takes over a name", {{"a", "one"}, {"a", "two"}}, "", {{"a", "two"}}},
        {"a later empty body leaves the earlier one", {{"a", "one"}, {"a", " {{/* note */}} \n"}}, "", {{"a", "one"}}},
        {"a later define takes over, an empty one doesn't",
         {{"f1", R"({{define "x"}}1{{end}}{{define "y"}}Y{{end}})"},
          {"f2", R"({{define "x"}}2{{end}}{{define "y"}}{{end}})"}},
         "",
         {{"x", "2"}, {"y", "Y"}}},
        {"a failed text changes nothing",
         {{"a", "one"}, {"a", "two{{"}},
         "template: a:1: unclosed action",
         {{"a", "one"}}},
        {"block defines its body and calls it",
         {{"page", R"(<{{block "inner" .}}default{{end}}>)"}},
         "",
         {{"page", "<default>"}, {"inner", "default"}}},
        {"a block body is replaced by a later define",
         {{"page", R"(<{{block "inner" .}}default{{end}}>)"}, {"over", R"({{define "inner"}}custom{{end}})"}},
         "",
         {{"page", "<custom>"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh set for each case, as names defined by one case would otherwise change the
        // redefinition results of the next.
        Set set;
        Error last;
        // Each parse overwrites the error of the one before, so only the last is compared. A
        // failure in an earlier text would show only through the outputs below.
        for (const auto& p : c.parses) last = set.parse(p.name, p.text);
        EXPECT_EQ(last.message(), c.error);
        // Runs after a failed last parse too. That is how the case of the failed text proves its
        // point: "two{{" is refused, and "a" must still print "one" from the first parse.
        for (const auto& [name, out] : c.expect) EXPECT_EQ(run(set, name), out) << name;
    }
}

TEST(TemplateSet, NamesAndLookup) {
    Set set;
    ASSERT_FALSE(set.parse("page.html", R"({{define "b"}}{{end}}{{define "a"}}x{{end}}body)"));
    // The names come back sorted, not in order of definition: "b" is defined first in the text but
    // listed second, and the text's own name is listed with them.
    EXPECT_EQ(set.names(), (std::vector<std::string>{"a", "b", "page.html"}));
    EXPECT_TRUE(set.has("b"));
    EXPECT_FALSE(set.has("c"));
    // An empty define still makes a template when nothing else has the name: "b" is listed, found,
    // and executes to empty output instead of an error.
    EXPECT_EQ(run(set, "b"), "");
}

TEST(TemplateSet, FunctionsAreResolvedWhileParsing) {
    Set set;
    // The unknown name is reported by parse, not by execute, so functions have to be in the set
    // before a text that uses them is parsed.
    EXPECT_EQ(set.parse("t", "{{shout .}}").message(), R"(template: t:1: function "shout" not defined)");
    FuncMap f;
    f["shout"] = Function::fixed(
        1, [](std::span<const Value> a) -> FuncResult { return Value(std::string(a[0].as_string()) + "!"); });
    set.add_funcs(std::move(f));
    // The name "t" can be parsed again after the failure. Both spellings give the function the
    // same argument: a piped value arrives as an argument of the call, so "hi" becomes "hi!"
    // twice.
    ASSERT_FALSE(set.parse("t", "{{shout .}} {{. | shout}}"));
    EXPECT_EQ(run(set, "t", Value("hi")), "hi! hi!");
}

TEST(TemplateSet, RegisteredFunctionsTakePrecedenceOverBuiltins) {
    Set set;
    FuncMap f;
    f["len"] = Function::fixed(1, [](std::span<const Value>) -> FuncResult { return Value("mine"); });
    f["break"] = Function::fixed(0, [](std::span<const Value>) -> FuncResult { return Value("fn"); });
    set.add_funcs(std::move(f));
    // The list passed below has one item, so the loop body runs once and prints "fn". Were the
    // word still the keyword, nothing would follow "mine ".
    ASSERT_FALSE(set.parse("t", "{{len 1}} {{range .}}{{break}}{{end}}"));
    // With a function called "break", the word is a call, not a keyword.
    EXPECT_EQ(run(set, "t", Value(ValueList{1})), "mine fn");
}

// The set holds "page" in both halves, so the failure is about the name asked for. The two modes
// word it differently, and each wording is pinned.
TEST(TemplateSet, ExecutionFailuresByName) {
    Set text;
    ASSERT_FALSE(text.parse("page", "{{.}}"));
    EXPECT_EQ(run(text, "nope"), R"(ERROR template: no template "nope" associated with template "")");
    Set html(Mode::Html);
    ASSERT_FALSE(html.parse("page", "{{.}}"));
    EXPECT_EQ(run(html, "nope"), R"(ERROR html/template: "nope" is undefined)");
}

TEST(TemplateSet, ErrorsNameTheTextAndTheTemplate) {
    Set set;
    ASSERT_FALSE(set.parse("lib.html", "{{define \"part\"}}\n  {{.R.Missing}}{{end}}"));
    ASSERT_FALSE(set.parse("page.html", "x{{template \"part\" .}}"));
    StringWriter w;
    Error err = set.execute(w, "page.html", tmpltest::sample_data());
    EXPECT_EQ(
        err.message(),
        R"(template: lib.html:2:6: executing "part" at <.R.Missing>: can't evaluate field Missing in type interface {})");
    // Output written before the failure stays in the writer: "x" from the page, then the line
    // break and two blanks that precede the action in "part".
    EXPECT_EQ(w.out, "x\n  ");
}

TEST(TemplateSet, ParseFileUsesTheBaseName) {
    // The process id keeps test processes running at the same time out of each other's directory.
    auto dir = std::filesystem::temp_directory_path() / ("lv_tmpl_set_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "sub");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before parse_file reads it.
    std::ofstream(dir / "sub" / "page.html") << "{{define \"inner\"}}I{{end}}P{{template \"inner\"}}";
    Set set;
    EXPECT_FALSE(set.parse_file((dir / "sub" / "page.html").string()));
    EXPECT_EQ(run(set, "page.html"), "PI");
    Error missing = set.parse_file((dir / "absent.html").string());
    EXPECT_EQ(missing.message(), "open " + (dir / "absent.html").string() + ": no such file or directory");
    // A directory gets past the open and fails at the read, so the message starts with "read"
    // where the absent file gave "open".
    Error directory = set.parse_file((dir / "sub").string());
    EXPECT_EQ(directory.message(), "read " + (dir / "sub").string() + ": is a directory");
    // The checks above are EXPECT, which don't leave the test, so the directory is removed even
    // after one of them fails.
    std::filesystem::remove_all(dir);
}

// Fails once the given number of bytes have gone through.
class LimitedWriter final : public Writer {
public:
    explicit LimitedWriter(std::size_t limit) : limit_(limit) {}
    bool write(std::string_view s) override {
        // All or nothing: a piece that would pass the limit is refused whole and leaves out as it
        // was. Reaching the limit exactly is allowed.
        if (out.size() + s.size() > limit_) return false;
        out += s;
        return true;
    }
    std::string out;

private:
    std::size_t limit_;
};

TEST(TemplateSet, OutputStreamsAndAFailedWriteEndsTheRun) {
    Set set;
    ASSERT_FALSE(set.parse("t", "head|{{range .}}{{.}}|{{end}}tail"));
    // "head|" is 5 bytes, "one|" 4 and "two" 3, which makes exactly 12. The "|" after "two" would
    // be the 13th byte, so that write is refused and execute returns the error.
    LimitedWriter w(12);
    Error err = set.execute(w, "t", Value(ValueList{"one", "two", "three"}));
    EXPECT_EQ(err.message(), "template: t: write failed");
    EXPECT_EQ(w.out, "head|one|two");
}

}  // namespace
