#include "platform/http/server_log.h"

#include <gtest/gtest.h>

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
