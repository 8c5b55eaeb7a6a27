#include "larkvault/conf/config.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "test_support.h"

namespace larkvault::conf {
namespace {

using testing::LogCapture;
using testing::ReadFile;
using testing::RunInChild;
using testing::TempDir;

const char kDefaultFile[] =
    "# Larkvault Web UI server configuration\n"
    "api_url = \"http://127.0.0.1:8080/api\"\n"
    "static_resource_dir = \"res/static\"\n"
    "template_dir = \"res/template\"\n"
    "debug_mode = false";

const std::vector<std::string> kDefaultDump = {
    "INF Web UI configuration:",
    "INF \xE2\x94\x9C              api_url: http://127.0.0.1:8080/api",
    "INF \xE2\x94\x9C           debug_mode: false",
    "INF \xE2\x94\x9C  static_resource_dir: res/static",
    "INF \xE2\x94\x94         template_dir: res/template",
};

// Search directories kept inside the temporary directory, so that the real
// /etc plays no part.
std::vector<std::string_view> DirsUnder(const TempDir& dir, std::vector<std::string>& storage) {
    storage = {".", "./conf", dir / "etc", dir / "usrlocal"};
    return {storage.begin(), storage.end()};
}

TEST(Start, FirstStartWritesTheDefaultFileAndTheNextReadsIt) {
    TempDir dir;
    dir.MakeDir("work");
    std::vector<std::string> storage;
    const auto dirs = DirsUnder(dir, storage);
    const mode_t old_mask = ::umask(027);
    {
        LogCapture cap;
        Store store;
        EXPECT_EQ(Start(store, dir / "work", dirs), 0);
        EXPECT_EQ(cap.Lines(),
                  std::vector<std::string>{"WRN Generated config file \"lvwebconf.toml\", please edit and run again."});
    }
    ::umask(old_mask);
    EXPECT_EQ(ReadFile(dir / "work/lvwebconf.toml"), kDefaultFile);
    EXPECT_EQ(defaultConfig, kDefaultFile);
    struct stat st;
    ASSERT_EQ(::stat((dir / "work/lvwebconf.toml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    LogCapture cap;
    Store store;
    EXPECT_EQ(Start(store, dir / "work", dirs), std::nullopt);
    EXPECT_EQ(cap.Lines(), kDefaultDump);
    EXPECT_EQ(store.GetString("api_url"), "http://127.0.0.1:8080/api");
    EXPECT_EQ(store.GetString("static_resource_dir"), "res/static");
    EXPECT_EQ(ReadFile(dir / "work/lvwebconf.toml"), kDefaultFile);  // read, never rewritten
}

TEST(Start, DefaultsInCodeApplyAfterAReadError) {
    TempDir dir;
    dir.Write("work/lvwebconf.toml", "api_url = ");
    std::vector<std::string> storage;
    LogCapture cap;
    Store store;
    EXPECT_EQ(Start(store, dir / "work", DirsUnder(dir, storage)), std::nullopt);
    const std::vector<std::string> expected = {
        "ERR Could not parse config file: While parsing config: (1, 11): Error while parsing key-value pair: "
        "encountered end-of-file",
        "INF Web UI configuration:",
        "INF \xE2\x94\x9C              api_url: http://127.0.0.1:8080/api",
        "INF \xE2\x94\x9C           debug_mode: false",
        "INF \xE2\x94\x9C  static_resource_dir: ./res/static",
        "INF \xE2\x94\x94         template_dir: ./res/template",
    };
    EXPECT_EQ(cap.Lines(), expected);
}

TEST(Start, DirectoryInPlaceOfTheFileIsAnUnknownError) {
    TempDir dir;
    dir.MakeDir("work/lvwebconf.toml");
    std::vector<std::string> storage;
    LogCapture cap;
    Store store;
    EXPECT_EQ(Start(store, dir / "work", DirsUnder(dir, storage)), std::nullopt);
    const auto lines = cap.Lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "ERR Unknown error occured while reading config file: read " + (dir / "work/lvwebconf.toml") +
                            ": is a directory");
    EXPECT_EQ(lines[1], "INF Web UI configuration:");
}

TEST(Start, DumpListsEveryLeafSortedWithItsDefaultForm) {
    TempDir dir;
    dir.Write("work/conf/lvwebconf.toml",
              "API_URL = \"http://user:secret@backend:8080/api\"\n"
              "Debug_Mode = 1\n"
              "a_key_longer_than_twenty_one = 1e6\n"
              "small = 0.00001\n"
              "list = [1, \"a\", 2.5, true]\n"
              "when = 1979-05-27T07:32:00Z\n"
              "[server]\nport = 8080\n"
              "[[items]]\nName = \"x\"\n");
    std::vector<std::string> storage;
    LogCapture cap;
    Store store;
    EXPECT_EQ(Start(store, dir / "work", DirsUnder(dir, storage)), std::nullopt);
    const std::vector<std::string> expected = {
        "INF Web UI configuration:",
        "INF \xE2\x94\x9C"
        "a_key_longer_than_twenty_one: 1e+06",
        "INF \xE2\x94\x9C              api_url: http://user:xxxxx@backend:8080/api",
        "INF \xE2\x94\x9C           debug_mode: 1",
        "INF \xE2\x94\x9C                items: [map[Name:x]]",
        "INF \xE2\x94\x9C                 list: [1 a 2.5 true]",
        "INF \xE2\x94\x9C          server.port: 8080",
        "INF \xE2\x94\x9C                small: 1e-05",
        "INF \xE2\x94\x9C  static_resource_dir: ./res/static",
        "INF \xE2\x94\x9C         template_dir: ./res/template",
        "INF \xE2\x94\x94                 when: 1979-05-27 07:32:00 +0000 UTC",
    };
    EXPECT_EQ(cap.Lines(), expected);
    EXPECT_EQ(store.GetString("api_url"), "http://user:secret@backend:8080/api");
    EXPECT_TRUE(store.GetBool("debug_mode"));
}

TEST(Start, DumpLineLayoutByteForByte) {
    TempDir dir;
    dir.Write("work/lvwebconf.toml", "");
    std::vector<std::string> storage;
    LogCapture cap;
    Store store;
    Start(store, dir / "work", DirsUnder(dir, storage));
    const std::string raw = cap.Raw();
    const std::string last = raw.substr(raw.rfind('\n', raw.size() - 2) + 1);
    const std::string head =
        "vivar [INF] \xE2\x80\xA6"
        "ault/conf/config.cpp:";
    ASSERT_EQ(last.substr(0, head.size()), head) << last;
    const std::string rest = last.substr(head.size());
    const auto colon = rest.find(": ");
    ASSERT_NE(colon, std::string::npos);
    EXPECT_GT(std::stoi(rest.substr(0, colon)), 0);
    EXPECT_EQ(rest.substr(colon), ": \xE2\x94\x94         template_dir: ./res/template\n");
}

TEST(RedactPassword, HidesOnlyThePassword) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://user:secret@host:8080/api", "http://user:xxxxx@host:8080/api"},
        {"http://user:@host/api", "http://user:xxxxx@host/api"},
        {"http://user:a:b@c@host", "http://user:xxxxx@host"},
        {"user:secret@host:8080/api", "user:xxxxx@host:8080/api"},
        {"http://user@host/api", "http://user@host/api"},
        {"http://host/a:b@c", "http://host/a:b@c"},
        {"http://127.0.0.1:8080/api", "http://127.0.0.1:8080/api"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(RedactPassword(in), out) << in;
}

TEST(WriteCfg, CreationFailureIsAFailureWithoutTheWarning) {
    TempDir dir;
    std::vector<std::string> storage;
    LogCapture cap;
    Store store;
    EXPECT_EQ(Start(store, dir / "missing", DirsUnder(dir, storage)), 1);
    EXPECT_EQ(cap.Lines(), std::vector<std::string>{"ERR Could not create config file: open " + (dir / "missing") +
                                                    "/lvwebconf.toml: no such file or directory"});
}

TEST(WriteCfg, FailedWriteRemovesThePartialFile) {
    TempDir dir;
    dir.MakeDir("work");
    std::vector<std::string> storage;
    const auto dirs = DirsUnder(dir, storage);
    int log_pipe[2];  // the size limit below would cut a log file short too, but not a pipe
    ASSERT_EQ(::pipe(log_pipe), 0);
    const int status = RunInChild([&] {
        log::SetOutputForTesting(log_pipe[1]);
        const rlimit limit{16, 16};  // the file may not grow past 16 bytes
        ::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Store store;
        return Start(store, dir / "work", dirs).value_or(99);
    });
    ::close(log_pipe[1]);
    std::string logged(4096, '\0');
    const ssize_t n = ::read(log_pipe[0], logged.data(), logged.size());
    ::close(log_pipe[0]);
    logged.resize(n > 0 ? static_cast<std::size_t>(n) : 0);

    EXPECT_EQ(status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "work/lvwebconf.toml"));
    EXPECT_NE(
        logged.find("Could not create config file: write " + (dir / "work/lvwebconf.toml") + ": file too large\n"),
        std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("Generated"), std::string::npos) << logged;
}

// Init itself, in child processes: it searches the real system directories
// and ends the process.
class InitTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* sys : {"/etc", "/usr/local/etc"}) {
            for (const auto ext : Store::kExtensions) {
                if (std::filesystem::exists(std::string(sys) + "/lvwebconf." + std::string(ext))) {
                    GTEST_SKIP() << "this machine has a configuration file in " << sys;
                }
            }
        }
    }
    TempDir dir_;
};

TEST_F(InitTest, WritesTheDefaultFileAndExitsZero) {
    LogCapture cap;
    const int status = RunInChild([&] {
        if (::chdir(dir_.path().c_str()) != 0) return 98;
        Init();
        return 99;  // not reached: Init ends the process
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(dir_ / "lvwebconf.toml"), kDefaultFile);
    EXPECT_EQ(cap.Lines(),
              std::vector<std::string>{"WRN Generated config file \"lvwebconf.toml\", please edit and run again."});
}

TEST_F(InitTest, ReadsTheFileAnswersTheSettingsAndRefusesASecondInit) {
    dir_.Write("lvwebconf.toml", "template_dir = 5\nDEBUG_MODE = \"true\"\n");
    LogCapture cap;
    const int status = RunInChild([&] {
        if (::chdir(dir_.path().c_str()) != 0) return 98;
        Init();
        Init();
        log::Info("%v|%v|%v|%v", ApiURL(), StaticResourceDir(), TemplateDir(), DebugMode());
        return 0;
    });
    EXPECT_EQ(status, 0);
    const std::vector<std::string> expected = {
        "INF Web UI configuration:",
        "INF \xE2\x94\x9C              api_url: http://127.0.0.1:8080/api",
        "INF \xE2\x94\x9C           debug_mode: true",
        "INF \xE2\x94\x9C  static_resource_dir: ./res/static",
        "INF \xE2\x94\x94         template_dir: 5",
        "ERR Config already initialized, can't ititialize again",
        "INF http://127.0.0.1:8080/api|./res/static|5|true",
    };
    EXPECT_EQ(cap.Lines(), expected);
}

TEST_F(InitTest, UnknownWorkingDirectoryCannotTakeTheDefaultFile) {
    LogCapture cap;
    const std::string gone = dir_ / "gone";
    const int status = RunInChild([&] {
        if (::mkdir(gone.c_str(), 0700) != 0 || ::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0) return 98;
        Init();
        return 99;
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(cap.Lines(), std::vector<std::string>{
                               "ERR Could not create config file: open lvwebconf.toml: no such file or directory"});
}

TEST(Accessors, AnswerNothingBeforeInit) {
    EXPECT_EQ(ApiURL(), "");
    EXPECT_FALSE(DebugMode());
}

}  // namespace
}  // namespace larkvault::conf
