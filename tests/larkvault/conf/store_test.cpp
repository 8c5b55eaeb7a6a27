#include "larkvault/conf/store.h"

#include <sys/stat.h>

#include <filesystem>

#include "test_support.h"

namespace larkvault::conf {
namespace {

using testing::TempDir;

TEST(Store, SearchDirectoriesAreAbsoluteCleanAndUnique) {
    const std::vector<std::string_view> dirs = {".", "./conf", "/etc", "/usr/local/etc"};
    struct Case {
        const char* cwd;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"/srv/web", {"/srv/web", "/srv/web/conf", "/etc", "/usr/local/etc"}},
        {"/etc", {"/etc", "/etc/conf", "/usr/local/etc"}},
        {"/srv//web/./x/../", {"/srv/web", "/srv/web/conf", "/etc", "/usr/local/etc"}},
        {"/", {"/", "/conf", "/etc", "/usr/local/etc"}},
        {"", {"/etc", "/usr/local/etc"}},  // working directory unknown: relative entries are left out
    };
    for (const auto& c : cases) {
        Store store;
        for (const auto d : dirs) store.AddConfigPath(d, c.cwd);
        EXPECT_EQ(store.SearchDirs(), c.expected) << c.cwd;
    }
}

// A working directory "work" with its "conf", and two stand-ins for the
// system directories.
class SearchTest : public ::testing::Test {
protected:
    Store::ReadResult Read(Store& store) {
        dir_.MakeDir("work/conf");
        dir_.MakeDir("etc");
        dir_.MakeDir("usrlocal");
        for (const auto& d : {std::string("."), std::string("./conf"), dir_ / "etc", dir_ / "usrlocal"}) {
            store.AddConfigPath(d, dir_ / "work");
        }
        store.SetConfigName("lvwebconf");
        return store.ReadInConfig();
    }
    // The found file relative to the temporary directory.
    std::string Found(const Store& store) {
        const std::string& f = store.ConfigFileUsed();
        return f.empty() ? "" : f.substr(dir_.path().size() + 1);
    }
    TempDir dir_;
};

TEST_F(SearchTest, DirectoriesBeforeExtensionsFirstHitWins) {
    struct Case {
        std::vector<const char*> files;
        const char* found;
    };
    const Case cases[] = {
        {{"work/lvwebconf.toml", "etc/lvwebconf.toml"}, "work/lvwebconf.toml"},
        {{"work/conf/lvwebconf.hcl", "etc/lvwebconf.json"}, "work/conf/lvwebconf.hcl"},
        {{"work/lvwebconf.toml", "work/lvwebconf.json"}, "work/lvwebconf.json"},
        {{"work/lvwebconf.properties", "work/lvwebconf.yml"}, "work/lvwebconf.yml"},
        {{"work/lvwebconf.prop", "work/lvwebconf.props"}, "work/lvwebconf.props"},
        {{"usrlocal/lvwebconf.toml", "work/lvwebconf"}, "usrlocal/lvwebconf.toml"},
        {{"work/lvwebconf", "work/lvwebconf.ini", "work/conf/lvwebconf.TOML"}, ""},
    };
    for (const auto& c : cases) {
        TempDir fresh;
        std::swap(dir_, fresh);
        for (const char* f : c.files) dir_.Write(f, "");
        Store store;
        const auto result = Read(store);
        EXPECT_EQ(Found(store), c.found) << c.files[0];
        EXPECT_EQ(result.outcome, *c.found ? Store::Outcome::Success : Store::Outcome::NotFound) << c.files[0];
    }
}

TEST_F(SearchTest, StatFollowsLinksAndADirectoryCounts) {
    dir_.Write("etc/real.toml", "api_url = \"linked\"");
    dir_.MakeDir("work");
    std::filesystem::create_symlink("../nowhere", dir_ / "work/lvwebconf.json");  // dangling: absent
    std::filesystem::create_symlink(dir_ / "etc/real.toml", dir_ / "work/lvwebconf.toml");
    Store store;
    EXPECT_EQ(Read(store).outcome, Store::Outcome::Success);
    EXPECT_EQ(Found(store), "work/lvwebconf.toml");
    EXPECT_EQ(store.GetString("api_url"), "linked");

    TempDir other;
    std::swap(dir_, other);
    dir_.MakeDir("work/conf/lvwebconf.yaml");
    dir_.Write("etc/lvwebconf.toml", "api_url = \"not read\"");
    Store with_dir;
    const auto result = Read(with_dir);
    EXPECT_EQ(result.outcome, Store::Outcome::OtherError);
    EXPECT_EQ(result.error, "read " + (dir_ / "work/conf/lvwebconf.yaml") + ": is a directory");
    EXPECT_EQ(with_dir.GetString("api_url"), "");
}

TEST_F(SearchTest, UnreadableFileGivesTheOpenError) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    dir_.Write("work/lvwebconf.toml", "x = 1");
    ::chmod((dir_ / "work/lvwebconf.toml").c_str(), 0);
    Store store;
    const auto result = Read(store);
    EXPECT_EQ(result.outcome, Store::Outcome::OtherError);
    EXPECT_EQ(result.error, "open " + (dir_ / "work/lvwebconf.toml") + ": permission denied");
}

TEST_F(SearchTest, ParseErrorsGiveThePositionAndLeaveNoValues) {
    struct Case {
        const char* file;
        const char* content;
        const char* error;  // after "While parsing config: "; columns count characters
    };
    const Case cases[] = {
        {"work/lvwebconf.json", "{\"api_url\": \"x\"}",
         "(1, 1): Error while parsing root table: expected keys, tables, whitespace or comments, saw '{'"},
        {"work/lvwebconf.toml",
         "api_url = \"ok\"\ndebug_mode = ", "(2, 14): Error while parsing key-value pair: encountered end-of-file"},
        {"work/lvwebconf.toml", "k = \"ééé\" x",
         "(1, 11): Error while parsing key-value pair: expected a comment or whitespace, saw 'x'"},
        {"work/lvwebconf.toml", "a = 1\na = 2",
         "(2, 5): Error while parsing key-value pair: cannot redefine existing integer 'a'"},
        {"work/lvwebconf.toml", "s = \"\xff\"", "(1, 5): Encountered invalid utf-8 sequence"},
    };
    for (const auto& c : cases) {
        TempDir fresh;
        std::swap(dir_, fresh);
        dir_.Write(c.file, c.content);
        Store store;
        store.SetDefault("api_url", Value::Text("default"));
        const auto result = Read(store);
        EXPECT_EQ(result.outcome, Store::Outcome::ParseError) << c.content;
        EXPECT_EQ(result.error, std::string("While parsing config: ") + c.error) << c.content;
        EXPECT_EQ(store.GetString("api_url"), "default");
        EXPECT_EQ(store.AllKeys(), std::vector<std::string>{"api_url"});
    }
}

// Parses content as the configuration file.
Store Parsed(std::string_view content) {
    TempDir dir;
    dir.Write("lvwebconf.toml", content);
    Store store;
    store.AddConfigPath(dir.path(), "");
    store.SetConfigName("lvwebconf");
    const auto result = store.ReadInConfig();
    EXPECT_EQ(result.outcome, Store::Outcome::Success) << result.error;
    return store;
}

TEST(Store, KeysAreLowerCasedAtEveryDepthButNotInsideArrays) {
    Store store = Parsed(
        "API_URL = 'x'\n"
        "\"Dotted.Key\" = 1\n"
        "[Server]\nPort = 8080\n"
        "[Server.Limits]\nMax = 2\n"
        "[A.\"B.C\"]\nD = 3\n"
        "[Empty]\n"
        "[[Items]]\nName = 'a'\n");
    store.SetDefault("template_dir", Value::Text("./t"));
    EXPECT_EQ(store.GetString("api_url"), "x");
    EXPECT_EQ(store.GetString("Api_Url"), "x");
    EXPECT_EQ(store.GetString("server.port"), "8080");
    EXPECT_EQ(store.GetString("SERVER.limits.MAX"), "2");
    EXPECT_EQ(store.GetString("dotted.key"), "1");
    EXPECT_EQ(store.GetString("a.b.c.d"), "3");
    EXPECT_EQ(store.GetString("server"), "");  // a table converts to nothing
    EXPECT_EQ(store.GetString("template_dir"), "./t");
    EXPECT_EQ(store.Get("missing"), nullptr);

    const Value* items = store.Get("items");
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->kind(), Value::Kind::Array);
    EXPECT_EQ(items->array().at(0).table().count("Name"), 1u);

    EXPECT_EQ(store.AllKeys(), (std::vector<std::string>{"a.b.c.d", "api_url", "dotted.key", "items",
                                                         "server.limits.max", "server.port", "template_dir"}));
}

TEST(Store, AllLowerCaseSpellingWinsAndTablesMerge) {
    const Store store = Parsed("Key = 1\nkey = 2\nKEY = 3\n[T]\na = 1\n[t]\nb = 2\n");
    EXPECT_EQ(store.GetString("key"), "2");
    EXPECT_EQ(store.GetString("t.a"), "1");
    EXPECT_EQ(store.GetString("t.b"), "2");
}

TEST(Store, ConversionsToTextAndBoolean) {
    struct Case {
        const char* toml;  // the value of key v
        const char* text;
        bool boolean;
    };
    const Case cases[] = {
        {"\"true\"", "true", true},
        {"\"T\"", "T", true},
        {"\"1\"", "1", true},
        {"\"True\"", "True", true},
        {"\"yes\"", "yes", false},
        {"\" true\"", " true", false},
        {"\"tRUE\"", "tRUE", false},
        {"\"\"", "", false},
        {"1", "1", true},
        {"0", "0", false},
        {"-5", "-5", true},
        {"1.0", "1", false},
        {"1e6", "1000000", false},
        {"1.5e-7", "0.00000015", false},
        {"-0.25", "-0.25", false},
        {"inf", "+Inf", false},
        {"true", "true", true},
        {"false", "false", false},
        {"1979-05-27T07:32:00Z", "1979-05-27 07:32:00 +0000 UTC", false},
        {"1979-05-27T00:32:00.999999-07:00", "1979-05-27 00:32:00.999999 -0700 -0700", false},
        {"1979-05-27T07:32:00+05:30", "1979-05-27 07:32:00 +0530 +0530", false},
        {"1979-05-27T07:32:00.500", "1979-05-27 07:32:00.5", false},
        {"1979-05-27", "1979-05-27", false},
        {"07:32:01", "07:32:01", false},
        {"[1, 2]", "", false},
        {"{ a = 1 }", "", false},
    };
    for (const auto& c : cases) {
        const Store store = Parsed(std::string("v = ") + c.toml);
        EXPECT_EQ(store.GetString("v"), c.text) << c.toml;
        EXPECT_EQ(store.GetBool("v"), c.boolean) << c.toml;
    }
}

TEST(Store, FileValueOfAnyKindHidesTheDefault) {
    Store store = Parsed("api_url = \"\"\ntemplate_dir = [\"a\"]\n# only a comment\n");
    store.SetDefault("api_url", Value::Text("default"));
    store.SetDefault("template_dir", Value::Text("default"));
    store.SetDefault("debug_mode", Value::Boolean(true));
    EXPECT_EQ(store.GetString("api_url"), "");
    EXPECT_EQ(store.GetString("template_dir"), "");
    EXPECT_TRUE(store.GetBool("debug_mode"));
}

TEST(Store, EmptyFileIsASuccessWithNoValues) {
    Store store = Parsed("# nothing here\n\n");
    store.SetDefault("debug_mode", Value::Boolean(false));
    EXPECT_EQ(store.AllKeys(), std::vector<std::string>{"debug_mode"});
}

}  // namespace
}  // namespace larkvault::conf
