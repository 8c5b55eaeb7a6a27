#include "larkvault/larkapi/proxy.h"

#include <gtest/gtest.h>

namespace {

using larkvault::larkapi::detail::ProxyEnv;
using larkvault::larkapi::detail::proxyFor;

TEST(ProxyFor, ChoosesByScheme) {
    const ProxyEnv env{"http://p:1", "http://ps:2", ""};
    EXPECT_EQ(proxyFor(env, "http", "a.com", 80), "http://p:1");
    EXPECT_EQ(proxyFor(env, "https", "a.com", 443), "http://ps:2");
    EXPECT_EQ(proxyFor({"http://p:1", "", ""}, "https", "a.com", 443), "") << "no fallback to the HTTP proxy";
    EXPECT_EQ(proxyFor({}, "http", "a.com", 80), "");
}

TEST(ProxyFor, GoesDirectToLoopbackAndExcludedHosts) {
    struct Case {
        std::string noProxy, host;
        int port;
        bool direct;
    };
    const Case cases[] = {
        {"", "localhost", 80, true},
        {"", "LocalHost", 80, true},
        {"", "127.0.0.1", 80, true},
        {"", "127.8.9.10", 80, true},
        {"", "::1", 80, true},
        {"", "10.0.0.1", 80, false},
        {"", "foo.localhost", 80, false},
        {"*", "anything.example", 80, true},
        {".y.com", "x.y.com", 80, true},
        {".y.com", "y.com", 80, false},
        {"foo.com", "foo.com", 80, true},
        {"foo.com", "bar.foo.com", 80, true},
        {"foo.com", "barfoo.com", 80, false},
        {"*.foo.com", "bar.foo.com", 80, true},
        {"10.0.0.0/8", "10.1.2.3", 80, true},
        {"10.0.0.0/8", "11.1.2.3", 80, false},
        {"192.168.1.5", "192.168.1.5", 80, true},
        {"b.com:81", "b.com", 81, true},
        {"b.com:81", "b.com", 80, false},
        {" A.com , b.org ", "a.com", 80, true},
        {"a.com,b.org", "b.org", 80, true},
        {"a.com", "c.net", 80, false},
    };
    const std::string proxy = "http://p:1";
    for (const auto& c : cases) {
        ProxyEnv env{proxy, proxy, c.noProxy};
        EXPECT_EQ(proxyFor(env, "http", c.host, c.port), c.direct ? "" : proxy) << c.noProxy << " / " << c.host;
    }
}

TEST(ProxyEnv, PrefersUpperCaseAndSkipsEmptyValues) {
    setenv("HTTP_PROXY", "http://UP:1", 1);
    setenv("http_proxy", "http://low:2", 1);
    setenv("HTTPS_PROXY", "", 1);
    setenv("https_proxy", "http://lows:4", 1);
    unsetenv("NO_PROXY");
    setenv("no_proxy", "x.com", 1);
    ProxyEnv env = ProxyEnv::fromEnvironment();
    EXPECT_EQ(env.http, "http://UP:1");
    EXPECT_EQ(env.https, "http://lows:4");
    EXPECT_EQ(env.noProxy, "x.com");
}

}  // namespace
