// Expected texts are what Go's net/url gives for the same input.
#include <gtest/gtest.h>

#include <random>

#include "platform/url/url.h"

namespace {

using platform::url::parse;
using platform::url::URL;

struct NormalCase {
    const char* in;
    const char* normal;  // "" when parsing fails
    const char* error;   // "" when parsing succeeds
};

TEST(UrlParse, NormalFormOrError) {
    const NormalCase cases[] = {
        // Already normal: the file address the preview frames.
        {"http://127.0.0.1:8080/api/file/abc", "http://127.0.0.1:8080/api/file/abc", ""},
        {"http://127.0.0.1:8080/api/file/abc?x=1#top", "http://127.0.0.1:8080/api/file/abc?x=1#top", ""},
        {"s3+x.y-z://bucket/key", "s3+x.y-z://bucket/key", ""},
        {"http://ex.com", "http://ex.com", ""},
        {"http://ex.com?x", "http://ex.com?x", ""},
        {"http://host:/x", "http://host:/x", ""},
        {"http://h:80:90/", "http://h:80:90/", ""},
        // The scheme in lower case, the host as given.
        {"HTTP://Example.COM/a b", "http://Example.COM/a%20b", ""},
        {"HTTP+S://h", "http+s://h", ""},
        // The path: kept when its encoding is valid and decodes to it, else re-encoded.
        {"http://ex.com/a%2Fb", "http://ex.com/a%2Fb", ""},
        {"http://ex.com/a%2fb", "http://ex.com/a%2fb", ""},
        {"http://ex.com/%41", "http://ex.com/%41", ""},
        {"http://h/a%7Eb", "http://h/a%7Eb", ""},
        {"http://h/a%20b", "http://h/a%20b", ""},
        {"http://ex.com/a;b,c$d!e'f(g)h*i", "http://ex.com/a;b,c$d!e'f(g)h*i", ""},
        {"http://h/a+b", "http://h/a+b", ""},
        {"http://h/[x]", "http://h/[x]", ""},
        {"http://ex.com/\303\251", "http://ex.com/%C3%A9", ""},
        {"http://ex.com/%C3%A9", "http://ex.com/%C3%A9", ""},
        {"http://ex.com/\377", "http://ex.com/%FF", ""},
        {"http://h/\342\200\250", "http://h/%E2%80%A8", ""},
        {"http://ex.com/a/../b/./c", "http://ex.com/a/../b/./c", ""},
        {"http://ex.com//a", "http://ex.com//a", ""},
        // The query byte for byte, the fragment like the path.
        {"http://ex.com/x?q=a b&c=\303\251", "http://ex.com/x?q=a b&c=\303\251", ""},
        {"http://h/p?a=%zz", "http://h/p?a=%zz", ""},
        {"http://ex.com/x?", "http://ex.com/x?", ""},
        {"http://ex.com/x??", "http://ex.com/x??", ""},
        {"http://ex.com/x#a b", "http://ex.com/x#a%20b", ""},
        {"http://ex.com/x#%41", "http://ex.com/x#%41", ""},
        {"http://ex.com/x#", "http://ex.com/x", ""},
        {"http://ex.com/x#a#b", "http://ex.com/x#a%23b", ""},
        // User information and host escaped where their part may not hold a byte.
        {"http://us%20er:p%40ss@host/", "http://us%20er:p%40ss@host/", ""},
        {"http://us@er@host/", "http://us%40er@host/", ""},
        {"http://u:@h/", "http://u:@h/", ""},
        {"http://:p@h/", "http://:p@h/", ""},
        {"http://@h/", "http://@h/", ""},
        {"http://ex\303\251.com/", "http://ex%C3%A9.com/", ""},
        {"http://ex%C3%A9.com/", "http://ex%C3%A9.com/", ""},
        {"http://[::1]:80/x", "http://[::1]:80/x", ""},
        {"http://[fe80::1%25en0]:8080/", "http://[fe80::1%25en0]:8080/", ""},
        {"http://[fe80::1%25%65n0]/", "http://[fe80::1%25en0]/", ""},
        // Without authority: opaque, omitted or empty host, relative references.
        {"mailto:a@b.c", "mailto:a@b.c", ""},
        {"mailto:a b", "mailto:a b", ""},
        {"a:b/c", "a:b/c", ""},
        {"http:/x", "http:/x", ""},
        {"http:///p", "http:///p", ""},
        {"http://", "http:", ""},
        {"//host/p", "//host/p", ""},
        {"///p", "///p", ""},
        {"/a:b", "/a:b", ""},
        {"./a:b", "./a:b", ""},
        {"*", "*", ""},
        {"", "", ""},
        // Errors.
        {"http://[::1", "", "parse \"http://[::1\": missing ']' in host"},
        {"http://[::1#frag", "", "parse \"http://[::1\": missing ']' in host"},
        {"http://[::1]x/", "", "parse \"http://[::1]x/\": invalid port \"x\" after host"},
        {"http://[::1]:8a/", "", "parse \"http://[::1]:8a/\": invalid port \":8a\" after host"},
        {"http://host:port/", "", "parse \"http://host:port/\": invalid port \":port\" after host"},
        {"http://a:b:c/", "", "parse \"http://a:b:c/\": invalid port \":c\" after host"},
        {"http://a b/", "", "parse \"http://a b/\": invalid character \" \" in host name"},
        {"http://[fe80::1%en0]/", "", "parse \"http://[fe80::1%en0]/\": invalid URL escape \"%en\""},
        {"http://[fe80::1%25en 0]/", "", "parse \"http://[fe80::1%25en 0]/\": invalid character \" \" in host name"},
        {"http://ex%41.com/", "", "parse \"http://ex%41.com/\": invalid URL escape \"%41\""},
        {"http://h%2e/", "", "parse \"http://h%2e/\": invalid URL escape \"%2e\""},
        {"http://user:pa ss@host/", "", "parse \"http://user:pa ss@host/\": net/url: invalid userinfo"},
        {"http://a%zzb/", "", "parse \"http://a%zzb/\": invalid URL escape \"%zz\""},
        {"http://ex.com/a%zz", "", "parse \"http://ex.com/a%zz\": invalid URL escape \"%zz\""},
        {"https://h/%", "", "parse \"https://h/%\": invalid URL escape \"%\""},
        {"ftp://h/%2", "", "parse \"ftp://h/%2\": invalid URL escape \"%2\""},
        {"http://ex.com/x#a%zz", "", "parse \"http://ex.com/x#a%zz\": invalid URL escape \"%zz\""},
        {":foo", "", "parse \":foo\": missing protocol scheme"},
        {"1http://x", "", "parse \"1http://x\": first path segment in URL cannot contain colon"},
        {"http://ex.com/\001", "", "parse \"http://ex.com/\\x01\": net/url: invalid control character in URL"},
        {"http://h/\377\177", "", "parse \"http://h/\\xff\\x7f\": net/url: invalid control character in URL"},
        {"http://h/\011\303\251\302\240\360\237\230\200\342\200\213\"\\\001", "",
         "parse \"http://h/\\t\303\251\\u00a0\360\237\230\200\\u200b\\\"\\\\\\x01\": net/url: invalid control "
         "character in URL"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.in);
        if (*c.error) {
            ASSERT_FALSE(r) << c.in << " gave " << r.url->string();
            EXPECT_EQ(r.error.text(), c.error);
        } else {
            ASSERT_TRUE(r) << c.in << ": " << r.error.text();
            EXPECT_EQ(r.url->string(), c.normal) << c.in;
        }
    }
}

struct PartsCase {
    const char* in;
    const char* scheme;
    const char* user;  // "name" or "name:password", "-" for none
    const char* host;
    const char* path;
    const char* raw_path;
    const char* query;
    const char* fragment;
};

TEST(UrlParse, Parts) {
    const PartsCase cases[] = {
        {"HTTP://us%20er:p%40ss@Example.COM:8080/a%2Fb%20c?q=1&r=%zz#fr%41g", "http", "us er:p@ss", "Example.COM:8080",
         "/a/b c", "/a%2Fb%20c", "q=1&r=%zz", "frAg"},
        {"http://u@h/%C3%A9", "http", "u", "h", "/\303\251", "", "", ""},
        {"http://[fe80::1%25en0]:8080/", "http", "-", "[fe80::1%en0]:8080", "/", "", "", ""},
        {"mailto:a@b.c", "mailto", "-", "", "", "", "", ""},
        {"http://h/a b#x y", "http", "-", "h", "/a b", "/a b", "", "x y"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.in);
        ASSERT_TRUE(r) << c.in << ": " << r.error.text();
        const URL& u = *r.url;
        std::string user = "-";
        if (u.user) user = u.user->username + (u.user->has_password ? ":" + u.user->password : "");
        EXPECT_EQ(u.scheme, c.scheme) << c.in;
        EXPECT_EQ(user, c.user) << c.in;
        EXPECT_EQ(u.host, c.host) << c.in;
        EXPECT_EQ(u.path, c.path) << c.in;
        EXPECT_EQ(u.raw_path, c.raw_path) << c.in;
        EXPECT_EQ(u.raw_query, c.query) << c.in;
        EXPECT_EQ(u.fragment, c.fragment) << c.in;
    }
}

TEST(UrlParse, EmptyQueryAfterQuestionMarkIsKept) {
    auto with = parse("http://h/x?");
    auto without = parse("http://h/x");
    ASSERT_TRUE(with && without);
    EXPECT_TRUE(with.url->force_query);
    EXPECT_FALSE(without.url->force_query);
    EXPECT_EQ(with.url->string(), "http://h/x?");
}

TEST(UrlParse, ChangedPathIsWrittenFromTheDecodedText) {
    auto r = parse("http://h/a%2Fb");
    ASSERT_TRUE(r);
    URL u = *r.url;
    EXPECT_EQ(u.escaped_path(), "/a%2Fb");
    u.path = "/c d";  // the old spelling no longer decodes to the path
    EXPECT_EQ(u.string(), "http://h/c%20d");
}

// Any bytes give a URL or an error text, and a URL's normal form reads back
// as the same URL.
TEST(UrlParse, RandomInputs) {
    std::mt19937 rng(42);
    const std::string steering = "http:/?#@[]%25:80 .+~;é";
    for (int round = 0; round < 20000; ++round) {
        std::string s;
        size_t len = rng() % 40;
        while (s.size() < len) s += rng() % 4 ? steering[rng() % steering.size()] : char(rng() % 256);
        auto r = parse(s);
        if (!r) {
            EXPECT_FALSE(r.error.reason.empty()) << s;
            continue;
        }
        std::string normal = r.url->string();
        auto again = parse(normal);
        ASSERT_TRUE(again) << "normal form of " << s << " does not parse: " << again.error.text();
        EXPECT_EQ(again.url->string(), normal) << s;
    }
}

}  // namespace
