#include "platform/http/server_log.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/http/socket_io.h"

namespace {

using namespace std::chrono_literals;
using platform::http::go_duration;

TEST(GoDuration, PrintsLikeGo) {
    struct Case {
        std::chrono::nanoseconds d;
        const char* text;
    } cases[] = {
        {5ms, "5ms"},
        {10ms, "10ms"},
        {640ms, "640ms"},
        {1000ms, "1s"},
        {1500ms, "1.5s"},
        {250us, "250\u00b5s"},
        {7ns, "7ns"},
        {0ns, "0s"},
        {120s, "2m0s"},
        {3723s, "1h2m3s"},
        {1234567ns, "1.234567ms"},
    };
    for (const auto& c : cases) EXPECT_EQ(go_duration(c.d), c.text);
}

TEST(ErrnoText, LowerCasesTheFirstLetter) {
    EXPECT_EQ(platform::http::errno_text(EADDRINUSE), "address already in use");
    EXPECT_EQ(platform::http::errno_text(EMFILE), "too many open files");
}

}  // namespace

namespace platform::http {
namespace {

// Standard error whose reader has gone: the server's message is lost, the
// process goes on, on a thread that blocks the signal for good (a loop's)
// and on one that leaves it at its default.
TEST(ServerLog, ABrokenStandardErrorLosesTheMessageNotTheProcess) {
    for (bool loop_thread : {false, true}) {
        SCOPED_TRACE(loop_thread ? "loop thread" : "other thread");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        close(fds[0]);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(fds[1], STDERR_FILENO);
            close(fds[1]);
            signal(SIGPIPE, SIG_DFL);
            if (loop_thread) block_sigpipe_for_good();
            log_server_error("http: Accept error: nobody reads this");
            log_server_error("http: nor this");
            sigset_t pipe_set;
            sigemptyset(&pipe_set);
            sigaddset(&pipe_set, SIGPIPE);
            pthread_sigmask(SIG_UNBLOCK, &pipe_set, nullptr);  // nothing left pending either
            _exit(7);
        }
        close(fds[1]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "status=" << status;
    }
}

}  // namespace
}  // namespace platform::http
