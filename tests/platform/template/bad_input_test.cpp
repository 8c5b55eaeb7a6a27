// Broken and hostile template texts: every one gives a positioned error or
// runs; deep nesting and recursion stop with a clear error within a small
// thread stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cctype>
#include <functional>
#include <random>

#include "platform/template/exec.h"
#include "platform/template/parse/parser.h"
#include "platform/template/set.h"

namespace {

using namespace platform::tmpl;

// Runs fn on a thread with a stack of the given size, as request threads
// may have.
void on_small_stack(std::size_t bytes, const std::function<void()>& fn) {
    // std::thread offers no way to choose a stack size, hence the pthread calls.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t t;
    // Without captures the lambda converts to the plain function pointer that pthread_create
    // takes, so fn has to travel through the void pointer.
    auto call = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    // The const_cast is only there because the argument is a plain void*; the callback puts the
    // const back before calling.
    ASSERT_EQ(pthread_create(&t, &attr, call, const_cast<std::function<void()>*>(&fn)), 0);
    // Joining before the return keeps fn, and whatever it captured by reference, alive for as long
    // as the thread runs.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

// What a request thread may have; sanitizer builds need far more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kSmallStack = 4 * 1024 * 1024;
#else
constexpr std::size_t kSmallStack = 512 * 1024;
#endif

// Gives an empty string when n is zero or negative.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// "template: t:LINE: message"
bool positioned(const std::string& m) {
    // The name is fixed, so this only fits errors from a text parsed under the name "t".
    const std::string head = "template: t:";
    if (m.rfind(head, 0) != 0) return false;
    std::size_t i = head.size(), digits = 0;
    while (i < m.size() && std::isdigit(static_cast<unsigned char>(m[i]))) ++i, ++digits;
    // Needs at least one digit, then ": " and at least one character of message: "template: t:1:
    // x" passes, "template: t:1: " does not.
    return digits > 0 && m.compare(i, 2, ": ") == 0 && m.size() > i + 2;
}

TEST(TemplateBadInput, RandomTextsGiveAPositionedErrorOrRun) {
    const char* pieces[] = {"{{",      "}}",        "{{- ",   " -}}",  "-",    " ",      ".",        ".A",
                            "$",       "$x",        ":=",     "=",     "(",    ")",      "|",        "\"",
                            "\"s\"",   "`",         "'",      "'a'",   "if ",  "end",    "else",     "range ",
                            "define ", "template ", "block ", "with ", "1",    "0x",     "1e",       "nil",
                            "/*",      "*/",        "\n",     "x",     "\\",   "break",  "continue", ",",
                            "len",     "print",     "index",  "é",     "\x01", "{{end}}"};
    // The fixed seed repeats the same texts on every run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(12345);
    // Both bounds are inclusive, hence the size minus one; a text has 1 to 24 pieces.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1), len(1, 24);
    int parsed = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        for (std::size_t n = len(rng); n > 0; --n) text += pieces[pick(rng)];
        Set set;
        Error err = set.parse("t", text);
        if (err) {
            EXPECT_TRUE(positioned(err.message())) << text << " -> " << err.message();
            continue;
        }
        ++parsed;
        StringWriter w;
        // ".A" finds a list here, so ranges and indexing in the texts that parse have something to
        // work on.
        Error run = set.execute(w, "t", Value(ValueMap{{"A", Value(ValueList{1, 2})}}));
        if (run) {
            // Errors while running are held to the prefix only, not to the line number.
            EXPECT_EQ(run.message().rfind("template: t", 0), 0u) << text << " -> " << run.message();
        }
    }
    // If no text parsed, the half of the loop that executes templates would have checked nothing.
    EXPECT_GT(parsed, 0);
}

TEST(TemplateBadInput, NestingIsBoundedWhileParsing) {
    const int over = parse::kMaxNesting + 1;
    // Blocks, parentheses and else-if chains all count towards the limit. The last text closes
    // with a single "{{end}}", yet each "else if" is one level deeper.
    const std::string texts[] = {
        repeat("{{if 1}}", over) + repeat("{{end}}", over),
        "{{" + repeat("(", over) + "1" + repeat(")", over) + "}}",
        repeat("{{range .}}", over) + repeat("{{end}}", over),
        "{{if 0}}" + repeat("{{else if 0}}", over) + "{{end}}",
    };
    for (const auto& text : texts) {
        on_small_stack(kSmallStack, [&] {
            Set set;
            Error err = set.parse("t", text);
            EXPECT_EQ(err.message(), "template: t:1: nesting too deep (more than 100 levels)");
        });
    }
}

TEST(TemplateBadInput, TheDeepestAllowedNestingRunsOnASmallStack) {
    const int n = parse::kMaxNesting;
    // "with ." hands the same value on at each level, so the innermost "{{.}}" still prints
    // "deep".
    std::string text = repeat("{{with .}}", n) + "{{.}}" + repeat("{{end}}", n);
    on_small_stack(kSmallStack, [&] {
        Set set;
        // Error is true when something went wrong. A failed ASSERT leaves only this lambda, and
        // the helper still joins the thread.
        ASSERT_FALSE(set.parse("t", text));
        StringWriter w;
        EXPECT_FALSE(set.execute(w, "t", Value("deep")));
        EXPECT_EQ(w.out, "deep");
    });
}

TEST(TemplateBadInput, RecursionStopsAtTheDepthBound) {
    const std::string texts[] = {
        R"({{define "r"}}{{template "r" .}}{{end}})",
        // Each level also nests control structures.
        R"({{define "r"}}{{with .}}{{range .}}{{template "r" $}}{{end}}{{end}}{{end}})",
    };
    for (const auto& text : texts) {
        on_small_stack(kSmallStack, [&] {
            Set set;
            ASSERT_FALSE(set.parse("lib", text));
            StringWriter w;
            // Starts at "r", the template defined inside "lib". The list must not be empty, or
            // "with" and "range" would skip their bodies and the recursion would end at once.
            // Inside the range the dot is the number 1, so the template passes "$", the whole
            // list, for the next level to range over.
            Error err = set.execute(w, "r", Value(ValueList{1}));
            EXPECT_NE(err.message().find("exceeded maximum template depth"), std::string::npos) << err.message();
        });
    }
}

TEST(TemplateBadInput, DeepTreesAreCopiedAndFreed) {
    // Deep trees are destroyed and copied without exhausting the stack.
    on_small_stack(kSmallStack, [&] {
        // Exactly the limit, the deepest tree the parser accepts.
        const int n = parse::kMaxNesting;
        auto r = parse::parse_text("t", repeat("{{if 1}}", n) + repeat("{{end}}", n),
                                   [](std::string_view) { return false; });
        ASSERT_EQ(r.error, "");
        // The copy and the parsed original are both destroyed when the lambda ends, so freeing
        // them also has to fit the small stack.
        auto copy = r.trees.back()->clone();
        EXPECT_FALSE(parse::is_empty_tree(copy->root.get()));
    });
}

}  // namespace
