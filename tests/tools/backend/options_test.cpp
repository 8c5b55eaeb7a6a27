/*
 * Checks the command line: size values, the flags themselves, the messages for bad ones and the
 * defaults worked out from the listening address. Parsing fills an Options and an error text, and
 * the default functions then read the Options.
 */
#include "backend/options.h"

#include <gtest/gtest.h>

namespace {

TEST(BackendOptions, Sizes) {
    struct Case {
        const char* in;
        std::optional<std::uint64_t> out;
    } cases[] = {
        {"0", 0},
        {"1048576", 1048576},
        {"512K", 512u << 10},
        {"64m", 64u << 20},
        {"2G", 2ull << 30},
        {"", std::nullopt},
        {"M", std::nullopt},
        {"-1", std::nullopt},
        {"1.5M", std::nullopt},
        {"12X", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"17179869184G", std::nullopt},
    };
    // K, M and G multiply by 2^10, 2^20 and 2^30 in either letter case. 17179869184 is 2^34, so
    // with G it comes to 2^64, one more than 64 bits hold; the product must be checked, not just
    // the digits.
    for (const auto& c : cases) EXPECT_EQ(backend::parse_size(c.in), c.out) << c.in;
}

TEST(BackendOptions, FlagsInBothSpellings) {
    backend::Options o;
    std::string error;
    // A value may follow as its own argument or after an equals sign, and both forms can be mixed
    // in one call; --quiet takes none.
    ASSERT_TRUE(backend::parse_options({"--address", "0.0.0.0", "--port=9000", "--data", "/srv/d", "--max-size", "1K",
                                        "--base", "/v1/", "--cors-origin", "*", "--delay=20", "--quiet"},
                                       o, error))
        << error;
    EXPECT_EQ(o.address, "0.0.0.0");
    EXPECT_EQ(o.port, 9000);
    EXPECT_EQ(o.data_dir, "/srv/d");
    EXPECT_EQ(o.max_size, 1024u);
    // The trailing slash is dropped.
    EXPECT_EQ(o.base, "/v1");
    EXPECT_EQ(o.cors_origins, std::vector<std::string>{"*"});
    EXPECT_EQ(o.delay_ms, 20u);
    EXPECT_TRUE(o.quiet);
}

TEST(BackendOptions, BadFlagsAreReported) {
    struct Case {
        std::vector<std::string> args;
        // A piece of text the message must contain, so the rest of its wording is free to change.
        const char* says;
    } cases[] = {
        {{"--port", "70000"}, "--port"},           {{"--port"}, "needs a value"},
        {{"--max-size", "lots"}, "--max-size"},    {{"--base", "api"}, "--base"},
        {{"--colour"}, "unknown option --colour"}, {{"--delay", "-5"}, "--delay"},
        {{"--delay", "0.5"}, "--delay"},
    };
    // A port must fit 16 bits, a base must start with a slash, and a delay must be a whole number
    // that is not negative.
    for (const auto& c : cases) {
        backend::Options o;
        std::string error;
        EXPECT_FALSE(backend::parse_options(c.args, o, error)) << c.args[0];
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// Without options, the site's origins are the web UI's port on the loopback
// names and on the one address listened on; the public address is that
// address too, or none (relative addresses) on the wildcard ones.
TEST(BackendOptions, DefaultsFollowTheListeningAddress) {
    const std::vector<std::string> loopback = {"http://127.0.0.1:8081", "http://localhost:8081", "http://[::1]:8081"};
    struct Case {
        std::string address;
        std::vector<std::string> extra;
        std::string public_url;
    } cases[] = {
        {"127.0.0.1", {}, "http://127.0.0.1:8080/api"},
        {"::1", {}, "http://[::1]:8080/api"},
        {"203.0.113.5", {"http://203.0.113.5:8081"}, "http://203.0.113.5:8080/api"},
        {"files.example", {"http://files.example:8081"}, "http://files.example:8080/api"},
        {"0.0.0.0", {}, ""},
        {"::", {}, ""},
    };
    for (const auto& c : cases) {
        backend::Options o;
        o.address = c.address;
        // The loopback origins come first and the extra one after them; the vectors are compared
        // in order.
        auto want = loopback;
        want.insert(want.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(backend::default_site_origins(o), want) << c.address;
        // The port and base are left at their defaults, which give the 8080 and /api in the
        // expected URLs.
        EXPECT_EQ(backend::default_public_url(o), c.public_url) << c.address;
    }
}

}  // namespace
