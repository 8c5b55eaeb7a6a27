// The file-information address below the configured base: parsed once per
// base, with the forms that parsing the base's normal form and the path
// together gives, and the identifier kept as one segment whatever the base.
#include "larkvault/larkapi/target.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using larkvault::larkapi::detail::parseTarget;
using larkvault::larkapi::detail::Target;
using larkvault::larkapi::detail::targetBelow;

TEST(TargetBelow, GivesWhatParsingTheBaseAndPathTogetherGives) {
    const char* bases[] = {
        "http://127.0.0.1:8080/api",
        "HTTP://Example.COM/api/",
        "https://user:secret@files.example.org:8443/a b/api",  // a blank, sent encoded
        "http://[::1]:9000",
        "http://h/api?x=1",  // the query would take the path: parsed whole
        "http://h/api#frag",
        "ftp://h/api",  // refused, in the words of the whole address
        "http:///api",
        "not a url",
        "http://h:99999/api",
    };
    const char* suffixes[] = {"/file/Ab3dE/info", "/file/a%20b%2F..%2Fc/info"};
    for (const char* base : bases) {
        for (const char* suffix : suffixes) {
            for (int twice = 0; twice < 2; ++twice) {  // the second from the parsed base
                SCOPED_TRACE(std::string(base) + suffix);
                Target fast, parsedBase, whole;
                std::string fastErr = targetBelow(base, suffix, fast);
                std::string together = base;
                if (std::string(base).find_first_of("?#") == std::string::npos && parseTarget(base, parsedBase).empty())
                    together = parsedBase.sent;
                std::string wholeErr = parseTarget(together + suffix, whole);
                EXPECT_EQ(fastErr, wholeErr);
                EXPECT_EQ(fast.sent, whole.sent);
                EXPECT_EQ(fast.scheme, whole.scheme);
                EXPECT_EQ(fast.host, whole.host);
                EXPECT_EQ(fast.port, whole.port);
            }
        }
    }
}

TEST(TargetBelow, KeepsTheIdentifierOneSegmentBelowABaseWithBlanks) {
    Target t;
    ASSERT_EQ(targetBelow("https://user:secret@files.example.org/a b/api", "/file/a%20b%2F..%2Fc/info", t), "");
    EXPECT_EQ(t.sent, "https://user:secret@files.example.org/a%20b/api/file/a%20b%2F..%2Fc/info");
    EXPECT_EQ(t.shown, "https://user:***@files.example.org/a%20b/api/file/a%20b%2F..%2Fc/info");
}

}  // namespace
