#include "platform/http/server_log.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/http/socket_io.h"
#include "support/gone_reader.h"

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
        EXPECT_TRUE(testsupport::survives_writing_to_gone_reader(STDERR_FILENO, false, [&] {
            if (loop_thread) block_sigpipe_for_good();
            log_server_error("http: Accept error: nobody reads this");
            log_server_error("http: nor this");
        }));
    }
}

}  // namespace
}  // namespace platform::http
