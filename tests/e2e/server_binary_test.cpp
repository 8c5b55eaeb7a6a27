// The built server executable, started as an operator would start it: in a
// working directory of its own, on the fixed port 8081.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../support/http_exchange.h"
#include "../support/listener.h"
#include "../support/raw_client.h"
#include "../support/subprocess.h"

namespace fs = std::filesystem;
using testsupport::Subprocess;

namespace {

// LV_BINARY_DIR has to be a string literal set by the build. Three tests start this path directly;
// the unprivileged one runs a copy of it.
const std::string kServer = std::string(LV_BINARY_DIR) + "/larkvault-web";

// Compared byte for byte with the file the server generates, so the missing newline after the last
// line matters. Other tests feed the same text back as input.
const char kDefaultConfig[] =
    "# Larkvault Web UI server configuration\n"
    "api_url = \"http://127.0.0.1:8080/api\"\n"
    "static_resource_dir = \"res/static\"\n"
    "template_dir = \"res/template\"\n"
    "debug_mode = false";

// A fresh directory per test, removed with everything in it on destruction. Tests declare it
// before the Subprocess, so it is destroyed after the process object that uses it.
class WorkDir {
public:
    WorkDir() {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/lv-e2e-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~WorkDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    void write(const std::string& name, const std::string& text) const {
        fs::create_directories((path_ / name).parent_path());
        // The temporary stream is flushed and closed at the end of this statement, so the content
        // is on disk before a server is started.
        std::ofstream(path_ / name, std::ios::binary) << text;
    }
    // A file that can't be opened reads as an empty string, which then fails the caller's
    // comparison.
    std::string read(const std::string& name) const {
        std::ifstream f(path_ / name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

private:
    fs::path path_;
};

// A final newline adds no empty element, and a last line without one is still returned.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Strips the "vivar [LVL] …file:line: " head of a log line.
std::string message(const std::string& line) {
    // The search starts at the "…" so that it stops at the first ": " after file:line, and later
    // ones stay in the message, as in "listen tcp :8081: bind: …". A line without the "…" comes
    // back whole.
    auto p = line.find(": ", line.find("…"));
    return p == std::string::npos ? line : line.substr(p + 2);
}

}  // namespace

TEST(ServerBinary, FirstStartWritesTheDefaultFileAndStops) {
    WorkDir dir;
    ::umask(022);
    Subprocess p(kServer, {}, dir.path());
    ASSERT_EQ(p.wait(), 0);
    EXPECT_EQ(dir.read("lvwebconf.toml"), kDefaultConfig);
    // Mode 0644. The umask is set before the process starts because a child inherits it; a
    // stricter one such as 077 would take away the group and other bits.
    EXPECT_EQ(fs::status(dir.path() / "lvwebconf.toml").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    auto out = lines(p.out());
    ASSERT_EQ(out.size(), 2u) << p.out();
    EXPECT_EQ(out[0].rfind("vivar [INF] …", 0), 0u) << out[0];
    EXPECT_EQ(message(out[0]), "Starting web UI server (PID " + std::to_string(p.pid()) + ")");
    EXPECT_EQ(out[1].rfind("vivar [WRN] …", 0), 0u) << out[1];
    EXPECT_EQ(message(out[1]), "Generated config file \"lvwebconf.toml\", please edit and run again.");
}

TEST(ServerBinary, SecondStartListsTheSettingsAndServes) {
    WorkDir dir;
    dir.write("lvwebconf.toml", kDefaultConfig);
    dir.write("res/template/pages.html", "{{define \"error\"}}<p>nothing here</p>{{end}}");
    Subprocess p(kServer, {}, dir.path());
    // template_dir is on the last row of the settings dump, so the rows before it have been
    // written once it shows up.
    ASSERT_TRUE(p.wait_for_output("template_dir")) << p.out() << p.err();

    std::vector<std::string> msgs;
    for (auto& l : lines(p.out())) msgs.push_back(message(l));
    // Skips the start-up line at index 0 and takes up to five messages, indexes 1 to 5. The min
    // keeps the end in range when fewer were logged, so the comparison fails instead of reading
    // past the vector.
    std::vector<std::string> dump(msgs.begin() + 1, msgs.begin() + std::min<size_t>(msgs.size(), 6));
    // Rows come sorted by key with the names right-aligned, not in file order: debug_mode is last
    // in the file but second here.
    EXPECT_EQ(dump, (std::vector<std::string>{
                        "Web UI configuration:",
                        "├              api_url: http://127.0.0.1:8080/api",
                        "├           debug_mode: false",
                        "├  static_resource_dir: res/static",
                        "└         template_dir: res/template",
                    }));

    std::string answer;
    // The settings are logged before the port is known to accept, so an empty answer means try
    // again: up to 100 times with 50 ms between, about five seconds of pauses.
    for (int i = 0; i < 100 && answer.empty(); ++i) {
        answer = testsupport::raw_exchange(8081,
                                           "GET /nothing?x=1 HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        if (answer.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("<p>nothing here</p>"), std::string::npos) << answer;
    ASSERT_TRUE(p.wait_for_output("Not Found: /nothing?x=1")) << p.out();
}

TEST(ServerBinary, ATakenPortIsOneErrorLineAndAFailedExit) {
    int holder = ::socket(AF_INET6, SOCK_STREAM, 0);
    // For SO_REUSEADDR, which lets this bind succeed while connections from an earlier test on the
    // port are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(8081);
    a.sin6_addr = in6addr_any;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Listening matters as well as binding: on Linux, two sockets that both set SO_REUSEADDR may
    // share a bound port as long as neither listens.
    ASSERT_EQ(::listen(holder, 4), 0);

    WorkDir dir;
    dir.write("lvwebconf.toml", kDefaultConfig);
    Subprocess p(kServer, {}, dir.path());
    EXPECT_EQ(p.wait(), 1);
    ::close(holder);

    int errors = 0;
    std::string line;
    // This directory has no res/template, so error lines that mention "Template" are left out of
    // the count.
    for (auto& l : lines(p.out()))
        if (l.rfind("vivar [ERR] ", 0) == 0 && l.find("Template") == std::string::npos) {
            ++errors;
            line = message(l);
        }
    EXPECT_EQ(errors, 1) << p.out();
    EXPECT_EQ(line, "Can't listen and server Larkvault Web: listen tcp :8081: bind: address already in use");
}

// Run as an unprivileged user allowed few threads, the server takes more
// waiting clients than that: requests waiting on a back-end that never
// answers and clients that pipeline requests but never read cost no thread.
TEST(ServerBinary, FewThreadsAllowedManyWaitingClientsServed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the server as another user";
    // A back-end that takes connections and never answers.
    testsupport::LoopbackListener silent(1024);

    WorkDir dir;
    // mkdtemp creates the directory with mode 0700, which would keep the other user from entering
    // it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    dir.write("lvwebconf.toml", "api_url = \"http://127.0.0.1:" + std::to_string(silent.port()) +
                                    "/api\"\ntemplate_dir = \"res/template\"\nstatic_resource_dir = \"res/static\"\n");
    dir.write("res/template/pages.html", "{{define \"error\"}}<p>nothing here</p>{{end}}");
    dir.write("res/static/favicon.ico", std::string(2048, 'i'));  // answered without a log line
    for (const char* sub : {"res", "res/static"})
        fs::permissions(dir.path() / sub, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir.path() / "res/template",
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // A copy the other user may run, wherever the build directory lies.
    const std::string server = (dir.path() / "larkvault-web").string();
    fs::copy_file(kServer, server);
    fs::permissions(server, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // setpriv changes the user while still root, then prlimit sets the limit and runs the server.
    // The limit counts all processes and threads of that user, and root would not be bound by it.
    Subprocess p("/usr/bin/setpriv",
                 {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/prlimit", "--nproc=64", "--", server},
                 dir.path());
    ASSERT_TRUE(p.wait_for_output("template_dir")) << p.out() << p.err();
    std::string answer;
    for (int i = 0; i < 100 && answer.empty(); ++i) {
        answer = testsupport::raw_exchange(8081, "GET /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
        if (answer.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << answer;

    // Keeps all 400 connections open until the test ends, far more than the 64 threads allowed.
    std::vector<std::unique_ptr<testsupport::RawClient>> clients;
    std::string pipelined;
    // 50 answers of 2048 body bytes come to 102400 bytes, far beyond the small receive buffer set
    // below, so the server's writes to these clients stall.
    for (int i = 0; i < 50; ++i) pipelined += "GET /favicon.ico HTTP/1.1\r\nHost: h\r\n\r\n";
    for (int i = 0; i < 200; ++i) {
        clients.push_back(std::make_unique<testsupport::RawClient>(8081));
        clients.back()->send("GET /u/waits" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n");
        clients.push_back(std::make_unique<testsupport::RawClient>(8081));
        int small = 4096;
        ::setsockopt(clients.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        clients.back()->send(pipelined);  // never read
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    answer = testsupport::raw_exchange(8081, "GET /after HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << answer << p.err();
    // The C++ runtime prints "terminate called" when an exception goes uncaught, such as the one
    // std::thread throws when no thread can be created.
    EXPECT_EQ(p.err().find("terminate"), std::string::npos) << p.err();
}
