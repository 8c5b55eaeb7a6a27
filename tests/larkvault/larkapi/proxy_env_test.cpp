// Requests through a proxy named in the environment. The environment is read
// once per process, so this binary sets it before any test runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "fake_backend.h"
#include "larkvault/larkapi/request.h"

namespace {

using larkapi_test::FakeAnswer;
using larkapi_test::FakeBackend;
using larkapi_test::FakeRequest;
using larkapi_test::httpAnswer;

std::mutex seenMu;
std::vector<std::string> proxied;

FakeBackend& proxy() {
    static FakeBackend p([](const FakeRequest& r) {
        std::lock_guard<std::mutex> g(seenMu);
        proxied.push_back(r.target);
        return FakeAnswer{httpAnswer(200, "via proxy")};
    });
    return p;
}

const bool environmentSet = [] {
    setenv("HTTP_PROXY", proxy().url().c_str(), 1);
    unsetenv("NO_PROXY");
    setenv("no_proxy", "direct.example", 1);
    return true;
}();

TEST(ProxyFromEnvironment, CarriesRemoteRequestsAndLeavesLoopbackDirect) {
    ASSERT_TRUE(environmentSet);
    FakeBackend local([](const FakeRequest&) { return FakeAnswer{httpAnswer(200, "direct")}; });
    const std::string port = std::to_string(local.port());

    EXPECT_EQ(larkvault::larkapi::get("http://backend.example/api/file/a/info").body, "via proxy");
    EXPECT_EQ(larkvault::larkapi::get("http://127.0.0.1:" + port + "/x").body, "direct");
    EXPECT_EQ(larkvault::larkapi::get("http://localhost:" + port + "/x").body, "direct");
    // Excluded by no_proxy: tried directly, and the name does not resolve.
    EXPECT_NE(larkvault::larkapi::get("http://direct.example/x").error, "");

    std::lock_guard<std::mutex> g(seenMu);
    EXPECT_EQ(proxied, std::vector<std::string>{"http://backend.example/api/file/a/info"});
}

}  // namespace
