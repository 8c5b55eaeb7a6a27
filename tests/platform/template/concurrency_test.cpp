// One set executed from many threads at once, sharing data values.
#include <gtest/gtest.h>

#include <thread>

#include "fixture.h"

namespace {

using namespace platform::tmpl;

TEST(TemplateConcurrency, ManyThreadsExecuteOneSet) {
    // Parsing and adding functions is finished before any thread starts; from then on the set and
    // the data are only read.
    Set set(Mode::Html);
    set.add_funcs(tmpltest::sample_funcs());
    ASSERT_FALSE(
        set.parse("row", R"({{define "cell"}}<td>{{.}}</td>{{end}}{{range .}}{{template "cell" .Name}}{{end}})"));
    ASSERT_FALSE(
        set.parse("page", R"({{.R.Name}} {{upper .S}} {{template "row" .Recs}} {{len .L}} {{printf "%05d" .R.Size}})"));
    const Value data = tmpltest::sample_data();
    // "%05d" pads the size 10 to five digits, giving 00010.
    const std::string expected = "file.txt STR <td>a</td><td>b</td> 3 00010";
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                StringWriter w;
                // Half of the threads start with the inner template.
                if ((t + i) % 2 == 0) {
                    // The choice alternates with t + i, so in the first pass even threads run
                    // "row" before "page" while odd ones go straight to "page", which calls "row"
                    // itself.
                    StringWriter inner;
                    if (set.execute(inner, "row", Value(ValueList{tmpltest::rec({"x", 0, 0, 0})})) ||
                        inner.out != "<td>x</td>")
                        ++wrong;
                }
                // An error counts as wrong without looking at the output, which may be incomplete
                // then.
                if (set.execute(w, "page", data) || w.out != expected) ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
