// What the preparation of a page settles once for all later executions: the
// copies of called templates per context, the functions and templates each
// name stands for, and the field each name finds in a record.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "escape_test_util.h"

namespace {

using namespace platform::tmpl;
using esctest::K;
using esctest::S;

// The called template is parsed after the page that calls it, and each
// call's context gets a copy of its own.
TEST(Preparation, ACalledTemplateEscapedInTwoContexts) {
    Set set(Mode::Html);
    ASSERT_FALSE(set.parse("page", R"(<p>{{template "v" .}}</p><a href="/x?q={{template "v" .}}">x</a>)"));
    ASSERT_FALSE(set.parse("v", "{{.}}"));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(esctest::render(set, S("a&b c"), "page"), "<p>a&amp;b c</p><a href=\"/x?q=a%26b%20c\">x</a>");
    EXPECT_EQ(esctest::render(set, S("a&b c"), "v"), "a&amp;b c");
}

// Each page prepares the shared template for its own context; neither
// undoes the other's, whichever runs first and however often.
TEST(Preparation, ATemplateCalledFromTwoPages) {
    FuncMap f;
    f["tag"] = Function::fixed(
        1, [](std::span<const Value> a) -> FuncResult { return Value("<" + std::string(a[0].as_string()) + ">"); });
    Set set(Mode::Html);
    set.add_funcs(std::move(f));
    ASSERT_FALSE(set.parse("row", "{{tag .}}|{{.}}"));
    ASSERT_FALSE(set.parse("table", R"(<td>{{template "row" .}}</td>)"));
    ASSERT_FALSE(set.parse("script", R"(<script>var r = "{{template "row" .}}";</script>)"));
    const std::string table = "<td>&lt;i&gt;|i</td>", script = "<script>var r = \"\\u003ci\\u003e|i\";</script>";
    EXPECT_EQ(esctest::render(set, S("i"), "script"), script);
    EXPECT_EQ(esctest::render(set, S("i"), "table"), table);
    EXPECT_EQ(esctest::render(set, S("i"), "script"), script);
    EXPECT_EQ(esctest::render(set, S("i"), "row"), "&lt;i&gt;|i");
    EXPECT_EQ(esctest::render(set, S("i"), "table"), table);
}

struct Other {
    std::string Pad, Name;
};
const RecordField kOtherFields[] = {field<&Other::Pad>("Pad"), field<&Other::Name>("Name")};
const RecordType kOtherType{"main.Other", kOtherFields};

// Many requests run a page that nobody has run yet, with records of two
// types read through the same names: each gets its own page.
TEST(Preparation, FirstExecutionsFromManyThreads) {
    constexpr int kThreads = 12;
    for (int round = 0; round < 10; ++round) {
        Set set(Mode::Html);
        ASSERT_FALSE(set.parse("page", R"({{define "cell"}}<td title="{{.Name}}">{{.Name}}</td>{{end}})"
                                       R"(<tr>{{template "cell" .}}</tr><script>var n = {{.Name}};</script>)"));
        std::atomic<int> ready{0};
        std::vector<std::string> got(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                for (int k = 0; k < 20; ++k) {
                    Value data =
                        (i + k) % 2 ? K({"k<" + std::to_string(i), 1, ""})
                                    : Value::record(std::make_shared<const Other>(Other{"-", "o&" + std::to_string(i)}),
                                                    kOtherType);
                    std::string want =
                        (i + k) % 2 ? "<tr><td title=\"k&lt;" + std::to_string(i) + "\">k&lt;" + std::to_string(i) +
                                          "</td></tr><script>var n = \"k\\u003c" + std::to_string(i) + "\";</script>"
                                    : "<tr><td title=\"o&amp;" + std::to_string(i) + "\">o&amp;" + std::to_string(i) +
                                          "</td></tr><script>var n = \"o\\u0026" + std::to_string(i) + "\";</script>";
                    std::string out = esctest::render(set, data, "page");
                    if (out != want && got[i].empty()) got[i] = out + " != " + want;
                }
            });
        }
        for (auto& t : threads) t.join();
        for (int i = 0; i < kThreads; ++i) ASSERT_EQ(got[i], "") << "round " << round << " thread " << i;
    }
}

}  // namespace
