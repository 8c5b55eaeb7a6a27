// From identifier to record or log line, against a fake back-end.
#include <gtest/gtest.h>

#include "fake_backend.h"
#include "larkvault/larkapi/request.h"

namespace {

using larkapi_test::FakeAnswer;
using larkapi_test::FakeBackend;
using larkapi_test::FakeRequest;
using larkapi_test::gzip;
using larkapi_test::httpAnswer;
using larkvault::larkapi::escapeSegment;
using larkvault::larkapi::FileInfo;
using larkvault::larkapi::getFileInfoAt;

// What one lookup produced: the record, if there was one, and everything written to standard
// output meanwhile.
struct Outcome {
    std::optional<FileInfo> info;
    std::string log;
};

// Runs one lookup with standard output captured. The capture covers the whole process and cannot
// be nested, so fetches must not overlap.
Outcome fetch(const std::string& base, std::string_view id) {
    testing::internal::CaptureStdout();
    Outcome o;
    o.info = getFileInfoAt(base, id);
    o.log = testing::internal::GetCapturedStdout();
    return o;
}

// Everything after "<format start>" in the one logged line.
std::string logged(const std::string& log, std::string_view start) {
    auto at = log.find(start);
    // The first test also covers an empty log, so back() is not reached on an empty string. The
    // only newline has to be the last character, which rules out a second line.
    if (at == std::string::npos || log.back() != '\n' || log.find('\n') != log.size() - 1)
        return "<no single line: " + log + ">";
    // Drops whatever the logger puts before the message, and the newline. With log "ab req\n" and
    // start "req", at is 3 and the length is 7 - 3 - 1 = 3.
    return log.substr(at, log.size() - at - 1);
}

// Escaping works byte by byte with uppercase hex digits, so a two-byte UTF-8 letter becomes two
// escapes and invalid UTF-8 is no special case. Dots are unreserved, which is why ".." stays as it
// is.
TEST(EscapeSegment, KeepsOnlyUnreservedBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"Ab-9_x.~", "Ab-9_x.~"},
        {"a?b", "a%3Fb"},
        {"a/b", "a%2Fb"},
        {"#%", "%23%25"},
        {"..", ".."},
        {"a b+c", "a%20b%2Bc"},
        {"\xC3\xA9\xFF", "%C3%A9%FF"},
        {"", ""},
    };
    for (const auto& [id, want] : cases) EXPECT_EQ(escapeSegment(id), want) << id;
}

// An identifier must not be able to start a query, a fragment or another segment. The path is
// otherwise sent as built: ".." is not resolved, and neither an empty identifier nor a base ending
// in a slash has its double slash merged.
TEST(GetFileInfo, AsksForTheIdentifierAsOnePathSegment) {
    std::mutex mu;
    std::vector<std::string> targets;
    FakeBackend b([&](const FakeRequest& r) {
        // The handler runs on a thread of the fake back-end, while the vector belongs to the test.
        std::lock_guard<std::mutex> g(mu);
        targets.push_back(r.target);
        return FakeAnswer{httpAnswer(200, "{}")};
    });
    const std::string longId(5000, 'z');
    for (const std::string& id : std::vector<std::string>{"abc", "a?b", "a/b#c%", "..", "", longId})
        ASSERT_TRUE(fetch(b.url() + "/api", id).info) << id;
    ASSERT_TRUE(fetch(b.url() + "/api/", "abc").info);
    const std::vector<std::string> want = {
        "/api/file/abc/info", "/api/file/a%3Fb/info",          "/api/file/a%2Fb%23c%25/info", "/api/file/../info",
        "/api/file//info",    "/api/file/" + longId + "/info", "/api//file/abc/info"};
    // The order is fixed because each fetch returns only after its answer, so the requests arrive
    // one by one.
    EXPECT_EQ(targets, want);
}

// The status plays no part in the result. A 404 with a JSON object gives a record, and a 200 with
// an empty body gives a log line. That line holds both the decoder's error and the body received.
TEST(GetFileInfo, DecodesAnyStatusAndLogsWhatDoesNotDecode) {
    const std::string page = "<html><body>502 Bad Gateway</body></html>";
    struct Case {
        int status;
        std::string body;
        bool record;
        std::string line;  // expected log line from its message on
    };
    const Case cases[] = {
        {200, R"({"id":"abc","file_name":"a.txt","days_valid":65535})", true, ""},
        {404, R"({"success":false,"value":"not_found"})", true, ""},
        {200, "null", true, ""},
        {200, "", false, "unmarshal failed: unexpected end of JSON input. json: "},
        {502, page, false, "unmarshal failed: invalid character '<' looking for beginning of value. json: " + page},
        {200, R"({"id":"abc","days_valid":65536})", false,
         "unmarshal failed: json: cannot unmarshal number 65536 into struct field FileInfo.days_valid of type uint16."
         " json: {\"id\":\"abc\",\"days_valid\":65536}"},
        {200, R"({"views":12.0})", false,
         "unmarshal failed: json: cannot unmarshal number 12.0 into struct field FileInfo.views of type uint64."
         " json: {\"views\":12.0}"},
    };
    for (const auto& c : cases) {
        // Each case has its own server, destroyed at the end of the iteration, so the handler may
        // refer to c.
        FakeBackend b([&](const FakeRequest&) { return FakeAnswer{httpAnswer(c.status, c.body)}; });
        auto o = fetch(b.url(), "abc");
        EXPECT_EQ(o.info.has_value(), c.record) << c.body;
        if (c.record) {
            EXPECT_EQ(o.log, "") << c.body;
        } else {
            EXPECT_EQ(logged(o.log, "unmarshal failed: "), c.line) << c.body;
        }
    }
    // The table checks only whether there is a record. This checks its contents for a 404 answer
    // whose keys differ in case and which carries an unknown key.
    FakeBackend b(
        [&](const FakeRequest&) { return FakeAnswer{httpAnswer(404, R"({"ID":"x","Views":3,"extra":[{}]})")}; });
    auto o = fetch(b.url(), "x");
    ASSERT_TRUE(o.info);
    EXPECT_EQ(o.info->ID, "x");
    EXPECT_EQ(o.info->Views, 3u);
}

// Takes four failures in turn: a refused connection, an address that does not parse, endless
// redirects and a body cut short. Each must give no record and exactly one line.
TEST(GetFileInfo, LogsRequestFailures) {
    int port;
    {
        // This server lives only long enough to lend its port number. Once it is destroyed nothing
        // listens there, and connecting is refused.
        FakeBackend gone([](const FakeRequest&) { return FakeAnswer{}; });
        port = gone.port();
    }
    const std::string down = "http://127.0.0.1:" + std::to_string(port);
    auto o = fetch(down, "abc");
    EXPECT_FALSE(o.info);
    EXPECT_EQ(logged(o.log, "req failed: "), "req failed: Get \"" + down + "/file/abc/info\": dial tcp 127.0.0.1:" +
                                                 std::to_string(port) + ": connect: connection refused");

    // Without a scheme the address is read as a path, and its first segment contains a colon.
    auto noScheme = fetch("127.0.0.1:8080/api", "abc");
    EXPECT_FALSE(noScheme.info);
    EXPECT_EQ(logged(noScheme.log, "req failed: "),
              "req failed: parse \"127.0.0.1:8080/api/file/abc/info\": first path segment in URL cannot contain colon");

    // Every answer points to /again, so only the client's limit ends the chain. The error names
    // that last target as the header gave it, not the address first asked for.
    FakeBackend loop([](const FakeRequest&) { return FakeAnswer{httpAnswer(302, "", {{"Location", "/again"}})}; });
    auto redirects = fetch(loop.url(), "abc");
    EXPECT_FALSE(redirects.info);
    EXPECT_EQ(logged(redirects.log, "req failed: "), "req failed: Get \"/again\": stopped after 10 redirects");

    FakeBackend cut([](const FakeRequest&) {
        // The header promises 40 bytes but only 12 follow before the close. Those 12 are valid
        // JSON on their own, so the length has to be checked before decoding.
        return FakeAnswer{"HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"id\":\"abc\"}", FakeAnswer::Close};
    });
    auto broken = fetch(cut.url(), "abc");
    EXPECT_FALSE(broken.info) << "a complete-looking prefix is still a broken body";
    EXPECT_EQ(logged(broken.log, "req failed: "), "req failed: unexpected EOF");
}

// Extreme or damaged answers, each of which must end in a silent record or a single logged line.
TEST(GetFileInfo, HostileAnswersEndInARecordOrOneLine) {
    // About 400 KB, which is below the body limit of 1048576 bytes, so this reaches the decoder
    // and fails there on depth.
    const std::string deep = R"({"x":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
    const std::string digits = R"({"x":)" + std::string(100000, '9') + R"(,"id":"n"})";
    const std::string json = R"({"id":"g","description":")" + std::string(100000, 'd') + "\"}";
    // Cutting 10 bytes off this removes the 8-byte gzip trailer and the last 2 bytes of compressed
    // data.
    const std::string packed = gzip(json);
    struct Case {
        std::string name, answer;
        bool record;
        std::string lineStart;
    };
    // The body limit counts inflated bytes: 8 MiB of spaces pack into a small answer and are still
    // refused. The binary case starts like gzip but has no Content-Encoding header, so its bytes
    // go to the decoder unchanged.
    const Case cases[] = {
        {"huge body", httpAnswer(200, R"({"id":"h","description":")" + std::string(32 << 20, 'h') + "\"}"), false,
         "req failed: http: response body larger than 1048576 bytes"},
        {"gzip that inflates past the bound",
         httpAnswer(200, gzip(std::string(8 << 20, ' ')), {{"Content-Encoding", "gzip"}}), false,
         "req failed: http: response body larger than 1048576 bytes"},
        {"deep nesting", httpAnswer(200, deep), false,
         "unmarshal failed: invalid character '[' exceeded max depth. json: {"},
        {"thousands of digits", httpAnswer(200, digits), true, ""},
        {"invalid UTF-8", httpAnswer(200, "{\"id\":\"\xFF\xC0\x80\"}"), true, ""},
        {"truncated gzip", httpAnswer(200, packed.substr(0, packed.size() - 10), {{"Content-Encoding", "gzip"}}), false,
         "req failed: unexpected EOF"},
        {"binary garbage", httpAnswer(200, std::string("\x1f\x8b\x00\x01\x02", 5)), false,
         "unmarshal failed: invalid character '\\x1f' looking for beginning of value. json: "},
    };
    for (const auto& c : cases) {
        FakeBackend b([&](const FakeRequest&) { return FakeAnswer{c.answer}; });
        auto o = fetch(b.url(), "abc");
        EXPECT_EQ(o.info.has_value(), c.record) << c.name;
        if (c.record) {
            EXPECT_EQ(o.log, "") << c.name;
        } else {
            // Ten characters are enough to find the message, as they give either "req failed" or
            // "unmarshal ".
            std::string line = logged(o.log, c.lineStart.substr(0, 10));
            // Only the start is compared, because the rest of the line may repeat a very long
            // body.
            EXPECT_EQ(line.substr(0, c.lineStart.size()), c.lineStart) << c.name;
        }
    }
}

}  // namespace
