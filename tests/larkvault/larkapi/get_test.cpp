// The request step against a fake back-end on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "fake_backend.h"
#include "larkvault/larkapi/client_options.h"
#include "larkvault/larkapi/request.h"
#include "support/listener.h"

namespace {

using larkapi_test::FakeAnswer;
using larkapi_test::FakeBackend;
using larkapi_test::FakeRequest;
using larkapi_test::gzip;
using larkapi_test::httpAnswer;
using larkvault::larkapi::get;

// Waits for a condition that the other side of a socket brings about.
template <class F>
bool eventually(F f) {
    for (int i = 0; i < 200; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

TEST(Get, ReturnsTheBodyWhateverTheStatus) {
    for (int status : {200, 404, 500}) {
        FakeBackend b([&](const FakeRequest&) { return FakeAnswer{httpAnswer(status, "{\"s\":1}")}; });
        auto r = get(b.url() + "/x");
        EXPECT_EQ(r.error, "") << status;
        EXPECT_EQ(r.body, "{\"s\":1}") << status;
    }
}

TEST(Get, SendsAPlainGetWithoutCookies) {
    std::mutex mu;
    std::vector<FakeRequest> seen;
    FakeBackend b([&](const FakeRequest& r) {
        std::lock_guard<std::mutex> g(mu);
        seen.push_back(r);
        return FakeAnswer{httpAnswer(200, "ok", {{"Set-Cookie", "session=1; Path=/"}})};
    });
    ASSERT_EQ(get(b.url() + "/api/file/a%3Fb/info").error, "");
    ASSERT_EQ(get(b.url() + "/again").error, "");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/api/file/a%3Fb/info");
    EXPECT_EQ(seen[0].header("Accept-Encoding"), "gzip");
    EXPECT_FALSE(seen[0].hasHeader("Accept"));
    EXPECT_FALSE(seen[1].hasHeader("Cookie"));
}

TEST(Get, SendsTheAddressInNormalForm) {
    std::mutex mu;
    std::vector<std::string> targets;
    FakeBackend b([&](const FakeRequest& r) {
        std::lock_guard<std::mutex> g(mu);
        targets.push_back(r.target);
        return FakeAnswer{httpAnswer(200, "{}")};
    });
    // The base address is the operator's text: bytes a request line may not
    // hold go out percent-encoded, valid escapes and the query unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"/my api/file/x/info", "/my%20api/file/x/info"},
        {"/a\"b{c}|d<e>/x", "/a%22b%7Bc%7D%7Cd%3Ce%3E/x"},
        {"/\xC3\xA9/x", "/%C3%A9/x"},
        {"/a%41b/x?k=v", "/a%41b/x?k=v"},
    };
    for (const auto& [path, sent] : cases) {
        ASSERT_EQ(get(b.url() + path).error, "") << path;
        std::lock_guard<std::mutex> g(mu);
        EXPECT_EQ(targets.back(), sent) << path;
    }
    auto bad = get(b.url() + "/a%zz/x");
    EXPECT_EQ(bad.error, "parse \"" + b.url() + "/a%zz/x\": invalid URL escape \"%zz\"");
    EXPECT_EQ(bad.body, "");
}

TEST(Get, NeverDescribesAnAddressWithItsPassword) {
    int port;
    {
        FakeBackend gone([](const FakeRequest&) { return FakeAnswer{}; });
        port = gone.port();
    }
    const std::string hostPort = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(get("http://bob:s3cret@" + hostPort + "/api").error,
              "Get \"http://bob:***@" + hostPort + "/api\": dial tcp " + hostPort + ": connect: connection refused");
    EXPECT_EQ(get("ftp://bob:s3cret@host/x").error,
              "Get \"ftp://bob:***@host/x\": unsupported protocol scheme \"ftp\"");
    EXPECT_EQ(get("http://bob@" + hostPort + "/api").error,
              "Get \"http://bob@" + hostPort + "/api\": dial tcp " + hostPort + ": connect: connection refused");
}

TEST(Get, DecompressesGzipAnswers) {
    const std::string json = R"({"id":"abc","description":")" + std::string(5000, 'x') + "\"}";
    const std::string packed = gzip(json);
    struct Case {
        std::string name, body, encoding, wantBody, wantError;
    };
    const Case cases[] = {
        {"gzip", packed, "gzip", json, ""},
        {"upper-case name", packed, "GZIP", json, ""},
        {"two members", gzip("{\"id\":") + gzip("\"x\"}"), "gzip", "{\"id\":\"x\"}", ""},
        {"empty", "", "gzip", "", ""},
        {"trailer cut off", packed.substr(0, packed.size() - 4), "gzip", json, "unexpected EOF"},
        {"cut in the middle", packed.substr(0, packed.size() / 2), "gzip", "", "unexpected EOF"},
        {"not gzip at all", "{\"id\":1}", "gzip", "", "gzip: invalid header"},
        {"other encodings pass as they are", "raw", "br", "raw", ""},
    };
    for (const auto& c : cases) {
        FakeBackend b([&](const FakeRequest&) {
            return FakeAnswer{httpAnswer(200, c.body, {{"Content-Encoding", c.encoding}})};
        });
        auto r = get(b.url() + "/x");
        EXPECT_EQ(r.error, c.wantError) << c.name;
        if (c.name == "cut in the middle") {
            EXPECT_EQ(json.compare(0, r.body.size(), r.body), 0) << "a prefix of the text";
        } else {
            EXPECT_EQ(r.body, c.wantBody) << c.name;
        }
    }
}

TEST(Get, ReturnsTheReadPartWithTheErrorWhenTheBodyBreaksOff) {
    FakeBackend b([](const FakeRequest& r) {
        if (r.target == "/chunked")
            return FakeAnswer{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"id\"\r\n",
                              FakeAnswer::Close};
        return FakeAnswer{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"id\":\"ab", FakeAnswer::Close};
    });
    for (const char* path : {"/length", "/chunked"}) {
        auto r = get(b.url() + path);
        EXPECT_EQ(r.error, "unexpected EOF") << path;
        EXPECT_EQ(r.body.substr(0, 5), "{\"id\"") << path;
    }
}

TEST(Get, AnswersBeingReadShareOneBudget) {
    using namespace larkvault::larkapi::detail;
    setBufferedBudget(512u << 10);
    setExchangeLimit(std::chrono::milliseconds(3000));
    const std::string stalled(400u << 10, 'x');
    FakeBackend b([&](const FakeRequest& r) {
        if (r.target == "/small") return FakeAnswer{httpAnswer(200, "{\"id\":\"x\"}")};
        // A large answer that stops short of its end and waits.
        return FakeAnswer{"HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + stalled, FakeAnswer::Hang};
    });
    std::thread first([&] { EXPECT_NE(get(b.url() + "/big").error, ""); });
    ASSERT_TRUE(eventually([] { return bufferedAnswerBytes() >= (300u << 10); }));

    // A second large answer finds the budget taken: it fails at once, with
    // the part it read; a record of normal size is never refused for it.
    auto second = get(b.url() + "/big");
    EXPECT_EQ(second.error, "http: answers being read hold more than 524288 bytes in all");
    EXPECT_LT(second.body.size(), 512u << 10);
    auto small = get(b.url() + "/small");
    EXPECT_EQ(small.error, "");
    EXPECT_EQ(small.body, "{\"id\":\"x\"}");

    first.join();  // its exchange's time bound ends it
    EXPECT_EQ(bufferedAnswerBytes(), 0u) << "every answer gives its bytes back";
    setBufferedBudget(kDefaultBufferedBudget);
    setExchangeLimit(kDefaultExchangeLimit);
}

TEST(Get, FollowsNineRedirectsAndStopsAtTheTenth) {
    FakeBackend b([](const FakeRequest& r) {
        // /chain/N/M: redirect until hop M, then answer.
        int n = 0, m = 0;
        std::sscanf(r.target.c_str(), "/chain/%d/%d", &n, &m);
        if (n < m)
            return FakeAnswer{
                httpAnswer(302, "", {{"Location", "/chain/" + std::to_string(n + 1) + "/" + std::to_string(m)}})};
        return FakeAnswer{httpAnswer(200, "{\"hops\":" + std::to_string(n) + "}")};
    });
    auto nine = get(b.url() + "/chain/0/9");
    EXPECT_EQ(nine.error, "");
    EXPECT_EQ(nine.body, "{\"hops\":9}");
    auto ten = get(b.url() + "/chain/0/10");
    EXPECT_EQ(ten.error, "Get \"/chain/10/10\": stopped after 10 redirects");
    EXPECT_EQ(ten.body, "");
}

TEST(Get, KeepsRedirectAnswersItDoesNotFollow) {
    FakeBackend b([](const FakeRequest& r) {
        if (r.target == "/300") return FakeAnswer{httpAnswer(300, "choices", {{"Location", "/x"}})};
        if (r.target == "/303") return FakeAnswer{httpAnswer(303, "", {{"Location", "/x"}})};
        if (r.target == "/noloc") return FakeAnswer{httpAnswer(302, "no location")};
        return FakeAnswer{httpAnswer(200, "target")};
    });
    EXPECT_EQ(get(b.url() + "/300").body, "choices");
    EXPECT_EQ(get(b.url() + "/noloc").body, "no location");
    EXPECT_EQ(get(b.url() + "/303").body, "target");
}

TEST(Get, RefusesAddressesThatCannotFormARequest) {
    struct Case {
        std::string address, error;
    };
    const Case cases[] = {
        {"127.0.0.1:8080/api/file/x/info",
         "parse \"127.0.0.1:8080/api/file/x/info\": first path segment in URL cannot contain colon"},
        {"localhost:8080/api", "Get \"localhost:8080/api\": unsupported protocol scheme \"localhost\""},
        {"/api/file/x/info", "Get \"/api/file/x/info\": unsupported protocol scheme \"\""},
        {"", "Get \"\": unsupported protocol scheme \"\""},
        {"ftp://x/y", "Get \"ftp://x/y\": unsupported protocol scheme \"ftp\""},
        {"file:///etc/passwd", "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\""},
        {"http:///x", "Get \"http:///x\": http: no Host in request URL"},
        {":x", "parse \":x\": missing protocol scheme"},
        {"http://a/\n", "parse \"http://a/\\n\": net/url: invalid control character in URL"},
    };
    for (const auto& c : cases) {
        auto r = get(c.address);
        EXPECT_EQ(r.error, c.error) << c.address;
        EXPECT_EQ(r.body, "");
    }
}

TEST(Get, DescribesConnectionFailures) {
    int port;
    {
        FakeBackend gone([](const FakeRequest&) { return FakeAnswer{}; });
        port = gone.port();
    }
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/x";
    EXPECT_EQ(get(address).error,
              "Get \"" + address + "\": dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused");

    FakeBackend silent([](const FakeRequest&) { return FakeAnswer{"", FakeAnswer::Close}; });
    EXPECT_EQ(get(silent.url() + "/x").error, "Get \"" + silent.url() + "/x\": EOF");

    // TLS spoken to a plain HTTP server fails the handshake.
    FakeBackend plain([](const FakeRequest&) { return FakeAnswer{httpAnswer(200, "{}")}; });
    auto tls = get("https://127.0.0.1:" + std::to_string(plain.port()) + "/x");
    EXPECT_NE(tls.error, "");
    EXPECT_EQ(tls.body, "");
}

TEST(Get, GivesUpATlsHandshakeThatNeverEnds) {
    // A listening socket that never accepts: the kernel completes the TCP
    // connection, and nobody answers the TLS hello.
    testsupport::LoopbackListener silent(4);
    const std::string address = "https://127.0.0.1:" + std::to_string(silent.port()) + "/x";
    auto r = get(address);
    silent.close();
    EXPECT_EQ(r.error, "Get \"" + address + "\": net/http: TLS handshake timeout");
}

class ExchangeLimit : public ::testing::Test {
protected:
    void SetUp() override { larkvault::larkapi::detail::setExchangeLimit(std::chrono::milliseconds(500)); }
    void TearDown() override {
        larkvault::larkapi::detail::setExchangeLimit(larkvault::larkapi::detail::kDefaultExchangeLimit);
    }
};

TEST_F(ExchangeLimit, FreesTheThreadOfABackendThatNeverAnswers) {
    FakeBackend hang([](const FakeRequest& r) {
        if (r.target == "/body")
            return FakeAnswer{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"id\"", FakeAnswer::Hang};
        return FakeAnswer{"", FakeAnswer::Hang};
    });
    FakeBackend quick([](const FakeRequest&) { return FakeAnswer{httpAnswer(200, "{}")}; });

    // Other requests go on while one waits.
    std::string headerError;
    std::thread waiting([&] { headerError = get(hang.url() + "/head").error; });
    EXPECT_EQ(get(quick.url() + "/x").body, "{}");
    waiting.join();
    EXPECT_EQ(headerError, "Get \"" + hang.url() +
                               "/head\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)");

    auto body = get(hang.url() + "/body");
    EXPECT_EQ(body.error, "context deadline exceeded (Client.Timeout or context cancellation while reading body)");
    EXPECT_EQ(body.body, "{\"id\"");
}

TEST(Get, ReusesConnectionsUnderKeepAliveLoad) {
    FakeBackend b([](const FakeRequest&) { return FakeAnswer{httpAnswer(200, "{\"id\":\"x\"}")}; });
    for (int i = 0; i < 50; ++i) ASSERT_EQ(get(b.url() + "/seq").error, "");
    EXPECT_EQ(b.accepted(), 1) << "sequential requests share one connection";

    // Two threads fit the two idle connections kept per host.
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                if (get(b.url() + "/par").error != "") ++failures;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_LE(b.accepted(), 3) << "200 requests on two threads";
}

TEST(Get, KeepsAtMostTwoIdleConnectionsPerHost) {
    constexpr int kParallel = 6;
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    FakeBackend b([&](const FakeRequest&) {
        // Hold every answer until all requests are in, so each has its own connection.
        std::unique_lock<std::mutex> g(mu);
        ++arrived;
        cv.notify_all();
        cv.wait_for(g, std::chrono::seconds(5), [&] { return arrived >= kParallel; });
        return FakeAnswer{httpAnswer(200, "{}")};
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kParallel; ++t) threads.emplace_back([&] { EXPECT_EQ(get(b.url() + "/x").error, ""); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(b.accepted(), kParallel);
    EXPECT_TRUE(eventually([&] { return b.open() == 2; })) << b.open() << " connections still open";
}

}  // namespace
