// The start-up scan of the template directory, its log lines, the
// all-or-nothing set, page execution and the two template functions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "larkvault/log/log.h"
#include "larkvault/webcontroller/templates/funcs.h"
#include "larkvault/webcontroller/templates/parse.h"

namespace {

namespace fs = std::filesystem;
namespace tpl = larkvault::webcontroller::templates;
using platform::tmpl::StringWriter;
using platform::tmpl::Value;

// A fresh directory per test, removed afterwards.
class TemplateDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep test programs running side by side out of each
        // other's directories.
        dir_ = fs::temp_directory_path() / ("lv_templates_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The log lies beside the directory, not in it, or the scan would collect it as a
        // template.
        log_path_ = dir_.string() + ".log";
        log_fd_ = ::open(log_path_.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
        larkvault::log::SetOutputForTesting(log_fd_);
    }
    void TearDown() override {
        // The log is pointed back at standard output before the descriptor is closed, so that no
        // later line goes to a closed or reused number.
        larkvault::log::SetOutputForTesting(1);
        ::close(log_fd_);
        fs::remove(log_path_);
        fs::remove_all(dir_);
    }

    std::string path(const std::string& rel) const { return (dir_ / rel).string(); }
    void file(const std::string& rel, const std::string& text) const {
        fs::create_directories((dir_ / rel).parent_path());
        // The temporary stream closes at the end of the statement, so the text is on file before a
        // scan reads it.
        std::ofstream(dir_ / rel) << text;
    }

    // The messages of the log lines written so far, in order.
    std::vector<std::string> messages() const {
        std::ifstream in(log_path_);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            for (const char* key : {"Template found: ", "Template parsing failed: "}) {
                auto at = line.find(key);
                // Cuts off the tag and the location, whose line number would tie the tests to the
                // source. Lines with neither key are skipped.
                if (at != std::string::npos) out.push_back(line.substr(at));
            }
        }
        return out;
    }

    // Gives the page's text, or "ERROR " and the message, so one comparison checks both outcomes.
    // Text written before a failure is dropped.
    static std::string page(std::string_view name, const Value& data = Value()) {
        StringWriter w;
        auto err = tpl::ExecutePage(w, name, data);
        return err ? "ERROR " + err.message() : w.out;
    }

    fs::path dir_;
    std::string log_path_;
    int log_fd_ = -1;
};

TEST_F(TemplateDirTest, EntriesInByteOrderWithSubdirectoriesInTheirPlace) {
    file("a.html", "a");
    file("B.html", "B");
    file("sub/c.html", R"({{define "inner"}}c{{end}}C)");
    file("z.html", R"([{{template "inner"}}])");
    // The trailing "/./" must not show up in the collected paths, which are compared with plain
    // ones below.
    tpl::ParseTemplatesFrom(dir_.string() + "/./");
    // Byte order puts "B" (0x42) before "a" (0x61), and the contents of "sub" come between
    // "a.html" and "z.html".
    const std::vector<std::string> paths = {path("B.html"), path("a.html"), path("sub/c.html"), path("z.html")};
    EXPECT_EQ(tpl::templatePaths, paths);
    std::vector<std::string> expected;
    for (const auto& p : paths) expected.push_back("Template found: " + p);
    EXPECT_EQ(messages(), expected);
    EXPECT_EQ(page("c.html"), "C");
    // "inner" is defined in sub/c.html, so this works only because the files share one set.
    EXPECT_EQ(page("z.html"), "[c]");
}

TEST_F(TemplateDirTest, NothingToParseLeavesTheSetAbsent) {
    fs::create_directories(dir_ / "only" / "dirs");
    const std::string roots[] = {path("missing"), path("only")};
    for (const auto& root : roots) {
        SCOPED_TRACE(root);
        // Empties the log between the roots. The descriptor keeps its old offset, so the next line
        // may follow a run of zero bytes; messages() searches within the line and is not disturbed
        // by them.
        std::ofstream(log_path_, std::ios::trunc).close();
        tpl::ParseTemplatesFrom(root);
        // The list is global and outlives a scan, so empty also means that nothing from an earlier
        // scan remains.
        EXPECT_TRUE(tpl::templatePaths.empty());
        auto m = messages();
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].rfind("Template parsing failed: ", 0), 0u);
    }
}

TEST_F(TemplateDirTest, AFileAsTheDirectoryIsTheOnlyTemplate) {
    file("single.html", "only {{.}}");
    tpl::ParseTemplatesFrom(path("single.html"));
    EXPECT_EQ(messages(), std::vector<std::string>{"Template found: " + path("single.html")});
    EXPECT_EQ(page("single.html", Value("me")), "only me");
}

TEST_F(TemplateDirTest, LinksAreCollectedAsFilesAndADirectoryLinkFailsTheSet) {
    file("a.html", "fine");
    fs::create_directories(dir_ / "real");
    fs::create_directory_symlink(dir_ / "real", dir_ / "link");
    tpl::ParseTemplatesFrom(dir_.string());
    // Both files are reported as found before the reading fails, so a "found" line does not mean
    // that the file was parsed.
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"Template found: " + path("a.html"), "Template found: " + path("link"),
                                        "Template parsing failed: read " + path("link") + ": is a directory"}));
    EXPECT_EQ(page("a.html"), R"(ERROR html/template: "a.html" is undefined)");
}

TEST_F(TemplateDirTest, TheConfiguredDirectoryAsALinkIsAFile) {
    file("real/a.html", "x");
    fs::create_directory_symlink(dir_ / "real", dir_ / "tpl");
    tpl::ParseTemplatesFrom(path("tpl"));
    // The link itself is the one path collected; real/a.html behind it is not reached.
    EXPECT_EQ(tpl::templatePaths, std::vector<std::string>{path("tpl")});
    EXPECT_EQ(page("a.html"), R"(ERROR html/template: "a.html" is undefined)") << "no set";
}

TEST_F(TemplateDirTest, OneBadFileFailsTheWholeSet) {
    struct Bad {
        const char* what;
        const char* name;
        const char* text;
        const char* error;
    };
    // The last case shows that neither a leading dot nor a missing ".html" keeps a file out of the
    // set. There "to" is the first word after "{{" and so is taken for a function.
    const Bad cases[] = {
        {"two bodies for one name", "page.html", R"({{define "x"}}1{{end}}{{define "x"}}2{{end}})",
         R"(template: page.html:1: template: multiple definition of template "x")"},
        {"an unknown function", "page.html", "{{shout .}}", R"(template: page.html:1: function "shout" not defined)"},
        {"a note that isn't template text", ".notes", "remember {{ to fix",
         R"(template: .notes:1: function "to" not defined)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case's bad file would fail this one too. file() makes the directory again.
        fs::remove_all(dir_);
        file("a_good.html", "good");
        file(c.name, c.text);
        std::ofstream(log_path_, std::ios::trunc).close();
        tpl::ParseTemplatesFrom(dir_.string());
        auto m = messages();
        ASSERT_FALSE(m.empty());
        // Only the last line is compared, as the "found" lines come before it.
        EXPECT_EQ(m.back(), std::string("Template parsing failed: ") + c.error);
        EXPECT_EQ(page("a_good.html"), R"(ERROR html/template: "a_good.html" is undefined)");
    }
}

TEST_F(TemplateDirTest, TheLaterOfTwoFilesWithOneBaseNameWins) {
    file("one/page.html", "first");
    file("two/page.html", "second");
    file("two/empty.html", R"({{define "part"}}  {{end}})");
    file("one/part.html", R"({{define "part"}}kept{{end}})");
    tpl::ParseTemplatesFrom(dir_.string());
    EXPECT_EQ(messages().size(), 4u);
    // Templates are named by base name, and "two/" is parsed after "one/", so its page.html
    // replaces the first.
    EXPECT_EQ(page("page.html"), "second");
    // two/empty.html is parsed after one/part.html, yet a body of nothing but spaces does not
    // replace a definition that has text.
    EXPECT_EQ(page("part"), "kept");
}

TEST_F(TemplateDirTest, PagesAreEscapedAndMissingPagesFailAlone) {
    file("home.html", R"({{define "home"}}<p title="{{.}}">{{.}}</p>{{end}})");
    tpl::ParseTemplatesFrom(dir_.string());
    EXPECT_EQ(page("home", Value("<b>\"")), R"(<p title="&lt;b&gt;&#34;">&lt;b&gt;&#34;</p>)");
    // The undefined page gives an error of its own while "home" from the same set still renders.
    EXPECT_EQ(page("apidoc"), R"(ERROR html/template: "apidoc" is undefined)");
}

TEST_F(TemplateDirTest, TemplateFunctions) {
    file("f.html", "{{bgPatternCount}} {{debugMode}}");
    tpl::ParseTemplatesFrom(dir_.string());
    std::string out = page("f.html");
    auto space = out.find(' ');
    ASSERT_NE(space, std::string::npos) << out;
    // The count depends on the clock, so only its range can be checked here; fixed times are
    // tested below.
    int n = std::stoi(out.substr(0, space));
    EXPECT_GE(n, 0);
    EXPECT_LE(n, 15);
    // No configuration is loaded here: the setting reads as false.
    EXPECT_EQ(out.substr(space + 1), "false");
}

TEST(TemplateFunctions, BackgroundPatternFromTheClock) {
    // The values follow the remainder by 16, read as an unsigned byte. 17 leaves 1; before 1970
    // the remainder is negative, so -17 leaves -1, which reads as 255, and -15 gives 241.
    // Multiples of 16, INT64_MIN among them, give 0.
    const std::pair<std::int64_t, int> cases[] = {
        {17, 1},
        {32, 0},
        {1'700'000'000'000'000'017, 1},
        {1'700'000'000'000'000'032, 0},
        {-1, 255},
        {-15, 241},
        {-16, 0},
        {-17, 255},
        {INT64_MIN, 0},
    };
    for (auto [nanos, want] : cases) EXPECT_EQ(tpl::bgPatternCountAt(nanos), want) << nanos;
    EXPECT_EQ(tpl::funcMap.size(), 2u);
    // Together with the size of 2, this proves that the map holds these two names and no others.
    EXPECT_EQ(tpl::funcMap.count("bgPatternCount") + tpl::funcMap.count("debugMode"), 2u);
}

TEST_F(TemplateDirTest, ManyThreadsExecuteOnePage) {
    file("page.html", R"({{range .}}<li>{{.}}</li>{{end}})");
    tpl::ParseTemplatesFrom(dir_.string());
    const Value data(platform::tmpl::ValueList{"a&b", "c"});
    // Atomic because eight threads may count at once; it is compared after the joins, when all
    // 2400 renderings are done.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i)
                if (page("page.html", data) != "<li>a&amp;b</li><li>c</li>") ++wrong;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
