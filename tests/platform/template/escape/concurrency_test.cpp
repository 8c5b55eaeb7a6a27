// Many threads executing a page that no one has executed yet: it is escaped
// once, and every thread gets the escaped page.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "escape_test_util.h"

namespace {

using namespace platform::tmpl;
using esctest::S;

TEST(EscapeConcurrency, FirstExecutionsRaceToTheSameOutput) {
    constexpr int kThreads = 16;
    // Each round needs a new set, because only the first execution does the escaping; a reused one
    // would race just once.
    for (int round = 0; round < 20; ++round) {
        Set set(Mode::Html);
        ASSERT_FALSE(set.parse("page", R"({{define "row"}}<td title="{{.}}">{{.}}</td>{{end}})"
                                       R"(<title>{{.}}</title><table>{{template "row" .}}</table>)"
                                       R"x(<a href="/q?x={{.}}" onclick="f({{.}})">{{template "row" .}}</a>)x"));
        const std::string want =
            "<title>a&lt;b&#34;</title><table><td title=\"a&lt;b&#34;\">a&lt;b&#34;</td></table>"
            "<a href=\"/q?x=a%3cb%22\" onclick=\"f(&#34;a\\u003cb\\&#34;&#34;)\"><td "
            "title=\"a&lt;b&#34;\">a&lt;b&#34;</td></a>";
        std::atomic<int> ready{0};
        std::vector<std::string> got(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                // Each thread reports in and spins until all 16 have, so that the first executions
                // really overlap.
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                // The vector has its full size beforehand and each thread writes only its own
                // slot, so no lock is needed.
                got[i] = esctest::render(set, S("a<b\""), "page");
            });
        }
        for (auto& t : threads) t.join();
        for (int i = 0; i < kThreads; ++i) ASSERT_EQ(got[i], want) << "round " << round << " thread " << i;
    }
}

TEST(EscapeConcurrency, FailingPageFailsAlikeInEveryThread) {
    constexpr int kThreads = 8;
    Set set(Mode::Html);
    ASSERT_FALSE(set.parse("page", R"(<script>var s = `{{.}}`</script>)"));
    std::vector<std::string> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { got[i] = esctest::render(set, S("x"), "page"); });
    for (auto& t : threads) t.join();
    for (const auto& g : got) EXPECT_EQ(g, "ERROR html/template:page:1:19: {{.}} appears in a JS template literal");
}

}  // namespace
