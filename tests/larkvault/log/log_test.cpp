#include "larkvault/log/log.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>
#include <thread>

#include "callers_elsewhere.h"
#include "support/gone_reader.h"

namespace larkvault::log {
namespace {

// The tail of this file's path as the build records it.
const std::string kHere = "\xE2\x80\xA6ult/log/log_test.cpp";

// Sends the log lines into an in-memory file for the life of the object.
class Capture {
public:
    Capture() : fd_(memfd_create("log", 0)) { SetOutputForTesting(fd_); }
    ~Capture() {
        SetOutputForTesting(STDOUT_FILENO);
        close(fd_);
    }
    std::string text() const {
        std::string out;
        char buf[65536];
        for (off_t at = 0;;) {
            const ssize_t n = pread(fd_, buf, sizeof buf, at);
            if (n <= 0) return out;
            out.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
    }

private:
    int fd_;
};

std::string At(int line) { return kHere + ":" + std::to_string(line) + ": "; }

TEST(Log, EachLevelWritesItsTagAndTheCallersLine) {
    Capture cap;
    // The calls share the line they are checked against.
    // clang-format off
    const int line = __LINE__; Debug("debug %d", 1); Info("info %v", true); Warn("warn %s", "w"); Error("error %v", 2.5);
    // clang-format on
    EXPECT_EQ(cap.text(), "vivar [DBG] " + At(line) + "debug 1\n" + "vivar [INF] " + At(line) + "info true\n" +
                              "vivar [WRN] " + At(line) + "warn w\n" + "vivar [ERR] " + At(line) + "error 2.5\n");
}

TEST(Log, MessageWithoutValuesIsVerbatim) {
    struct Case {
        const char* msg;
        std::string expected;  // after the location
    };
    const Case cases[] = {
        {"100% sure", "100% sure\n"},
        {"%% and %v stay", "%% and %v stay\n"},
        {"ends in a break\n", "ends in a break\n\n"},
        {"", "\n"},
    };
    for (const auto& c : cases) {
        Capture cap;
        // The calls share the line they are checked against.
        // clang-format off
        const int line = __LINE__; Info(c.msg);
        // clang-format on
        EXPECT_EQ(cap.text(), "vivar [INF] " + At(line) + c.expected) << c.msg;
    }
}

TEST(Log, MessageWithValuesFillsVerbsAndAddsNoSecondBreak) {
    Capture cap;
    // The calls share the line they are checked against.
    // clang-format off
    const int line = __LINE__; Info("%d%% done\n", 50); Info("%21s: %v", "api_url", "http://x");
    // clang-format on
    EXPECT_EQ(cap.text(), "vivar [INF] " + At(line) + "50% done\n" + "vivar [INF] " + At(line) +
                              "              api_url: http://x\n");
}

TEST(Log, ErrorValuesPrintTheirMessage) {
    Capture cap;
    const int line = __LINE__ + 1;
    Error("a: %v, b: %v, c: %s", platform::fmt::Error{"boom"},
          std::make_error_code(std::errc::no_such_file_or_directory), std::runtime_error("bad"));
    EXPECT_EQ(cap.text(), "vivar [ERR] " + At(line) + "a: boom, b: No such file or directory, c: bad\n");
}

TEST(Log, FormatGivenAsText) {
    Capture cap;
    const std::string msg = "owned %v";
    // The calls share the line they are checked against.
    // clang-format off
    const int line = __LINE__; Info(msg, 1); Info(std::string_view("view"));
    // clang-format on
    EXPECT_EQ(cap.text(), "vivar [INF] " + At(line) + "owned 1\n" + "vivar [INF] " + At(line) + "view\n");
}

TEST(Log, PathTailIsTheLastTwentyBytes) {
    Capture cap;
    LogFromShortPath();
    LogFromPathCutInsideACharacter();
    EXPECT_EQ(cap.text(),
              "vivar [WRN] \xE2\x80\xA6short.cpp:7: short path\n"
              "vivar [INF] \xE2\x80\xA6\xA9"
              "abcdefghijklmno.cpp:41: cut\n");
}

TEST(Log, ConcurrentLinesStayWhole) {
    Capture cap;
    constexpr int kThreads = 8, kLines = 200;
    const std::string payload(3000, 'x');  // lines far longer than a pipe's atomic write
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) Info("t%d %s", t, payload);
        });
    }
    for (auto& th : threads) th.join();

    const std::string text = cap.text();
    std::vector<int> per_thread(kThreads);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string_view line(text.data() + start, end - start);
        const auto at = line.find(": t");
        ASSERT_NE(at, std::string_view::npos) << line.substr(0, 80);
        ASSERT_EQ(line.substr(0, 12), "vivar [INF] ");
        ASSERT_TRUE(line.substr(at + 4) == " " + payload) << "mixed line: " << line.substr(0, 80);
        ++per_thread.at(static_cast<std::size_t>(line[at + 3] - '0'));
    }
    EXPECT_EQ(start, text.size());
    for (int n : per_thread) EXPECT_EQ(n, kLines);
}

TEST(Log, InitWritesToStandardOutput) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        SetOutputForTesting(-1);  // whatever was set before, Init goes back to fd 1
        Init();
        Info("hello %s", "stdout");
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("vivar [INF] \xE2\x80\xA6"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 15), ": hello stdout\n");
}

// A reader that has gone costs the line, never the process: with the signal
// at its default action, blocked or not (as the HTTP server's threads block
// it), and whether standard output is a pipe or a socket. The next line is
// tried again and lost too; the process goes on and ends as it chooses.
TEST(Log, ABrokenStandardOutputLosesTheLineNotTheProcess) {
    for (bool socket : {false, true}) {
        for (bool blocked : {false, true}) {
            SCOPED_TRACE(std::string(socket ? "socket" : "pipe") + (blocked ? ", blocked" : ", default"));
            EXPECT_TRUE(testsupport::survives_writing_to_gone_reader(STDOUT_FILENO, socket, [&] {
                sigset_t pipe_set;
                sigemptyset(&pipe_set);
                sigaddset(&pipe_set, SIGPIPE);
                if (blocked) pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
                Init();
                Info("nobody reads this");
                Info("nor this %d", 2);
            }));
        }
    }
}

}  // namespace
}  // namespace larkvault::log
