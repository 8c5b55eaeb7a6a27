// A small site's route table through the router, request by request.
#include <gtest/gtest.h>

#include <string>

#include "platform/router/router.h"
#include "request_for.h"
#include "support/response_recorder.h"

namespace {

using platform::http::Request;
using platform::http::ResponseWriter;
using platform::router::Params;
using platform::router::Router;
using routertest::request_for;

// Each route answers its name and parameters, so the body shows which route
// ran and with what.
platform::router::Handle answer(std::string name) {
    return [name](ResponseWriter& w, const Request&, const Params& ps) {
        std::string body = name;
        for (const auto& p : ps.list()) body += " " + p.key + "=" + p.value;
        w.write(body);
    };
}

Router table_router() {
    Router r;
    r.get("/assets/*filepath", answer("assets"));
    r.get("/", answer("home"));
    r.get("/robots.txt", answer("robots"));
    r.get("/docs", answer("docs"));
    r.get("/log", answer("log"));
    r.get("/p/:name", answer("page"));
    r.get("/p/:name/edit", answer("edit"));
    r.get("/s", answer("short"));
    r.set_not_found([](ResponseWriter& w, const Request&) { w.write("not found"); });
    return r;
}

struct Case {
    const char* method;
    const char* target;
    int status;
    const char* location;  // "" when there must be none
    const char* allow;     // "" when there must be none
    const char* body;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.method << " " << c.target; }

class RouteTable : public ::testing::TestWithParam<Case> {};

TEST_P(RouteTable, Answers) {
    const Case& c = GetParam();
    static const Router router = table_router();
    testsupport::ResponseRecorder w;
    router.serve(w, request_for(c.method, c.target));

    EXPECT_EQ(w.code(), c.status);
    EXPECT_EQ(w.sent_headers().value("Location"), c.location);
    EXPECT_EQ(w.sent_headers().value("Allow"), c.allow);
    EXPECT_EQ(w.body(), c.body);
    if (w.code() == 301 || w.code() == 307) {
        EXPECT_EQ(w.sent_headers().value("Content-Type"), w.body().empty() ? "" : "text/html; charset=utf-8");
    }
    if (w.code() == 405) {
        EXPECT_EQ(w.sent_headers().value("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(w.sent_headers().value("X-Content-Type-Options"), "nosniff");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Routes, RouteTable,
    ::testing::Values(
        // Routes that match.
        Case{"GET", "/", 200, "", "", "home"}, Case{"GET", "/docs?x=1", 200, "", "", "docs"},
        Case{"GET", "/robots.txt", 200, "", "", "robots"}, Case{"GET", "/p/abc", 200, "", "", "page name=abc"},
        Case{"GET", "/p/abc/edit", 200, "", "", "edit name=abc"},
        Case{"GET", "/assets/", 200, "", "", "assets filepath=/"},
        Case{"GET", "/assets/js/app.js", 200, "", "", "assets filepath=/js/app.js"},
        Case{"GET", "/p//edit", 200, "", "", "edit name="}, Case{"GET", "/p/a%20b", 200, "", "", "page name=a b"},
        Case{"GET", "/assets/../docs", 200, "", "", "assets filepath=/../docs"},
        // Trailing slash.
        Case{"GET", "/docs/", 301, "/docs", "", "<a href=\"/docs\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/p/abc/", 301, "/p/abc", "", "<a href=\"/p/abc\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/p/abc/edit/", 301, "/p/abc/edit", "", "<a href=\"/p/abc/edit\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/assets", 301, "/assets/", "", "<a href=\"/assets/\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/log/?a=1", 301, "/log?a=1", "", "<a href=\"/log?a=1\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/log/?", 301, "/log?", "", "<a href=\"/log?\">Moved Permanently</a>.\n\n"},
        // Fixed path: case, cleaning, both with a trailing-slash fix.
        Case{"GET", "/DOCS", 301, "/docs", "", "<a href=\"/docs\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/Docs/", 301, "/docs", "", "<a href=\"/docs\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/P/AbC", 301, "/p/AbC", "", "<a href=\"/p/AbC\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/P/AbC/EDIT/", 301, "/p/AbC/edit", "", "<a href=\"/p/AbC/edit\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/ASSETS/Img/A.PNG", 301, "/assets/Img/A.PNG", "",
             "<a href=\"/assets/Img/A.PNG\">Moved Permanently</a>.\n\n"},
        Case{"GET", "//log", 301, "/log", "", "<a href=\"/log\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/x/../log/.", 301, "/log", "", "<a href=\"/log\">Moved Permanently</a>.\n\n"},
        Case{"GET", "//", 301, "/", "", "<a href=\"/\">Moved Permanently</a>.\n\n"},
        // The location is the new path percent-encoded, cleaned once more,
        // with the raw query; non-ASCII bytes of the query are escaped in the
        // header only, and the body's link is HTML-escaped.
        Case{"GET", "/p/%C3%A9/", 301, "/p/%C3%A9", "", "<a href=\"/p/%C3%A9\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/P/a%3Fb%23c%2A", 301, "/p/a%3Fb%23c%2A", "",
             "<a href=\"/p/a%3Fb%23c%2A\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/docs/?q=\xC3\xA9", 301, "/docs?q=%c3%a9", "",
             "<a href=\"/docs?q=\xC3\xA9\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/docs/?a=1&b=<'\">", 301, "/docs?a=1&b=<'\">", "",
             "<a href=\"/docs?a=1&amp;b=&lt;&#39;&#34;&gt;\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/p/../edit/", 301, "/edit", "", "<a href=\"/edit\">Moved Permanently</a>.\n\n"},
        // Other methods: 405 where GET routes the path, OPTIONS answered.
        Case{"POST", "/docs", 405, "", "GET, OPTIONS", "Method Not Allowed\n"},
        Case{"POST", "/docs/", 200, "", "", "not found"},
        // The server drops the body of a HEAD answer; the headers are these.
        Case{"HEAD", "/", 405, "", "GET, OPTIONS", "Method Not Allowed\n"},
        Case{"DELETE", "/p/abc/edit", 405, "", "GET, OPTIONS", "Method Not Allowed\n"},
        Case{"OPTIONS", "/log", 200, "", "GET, OPTIONS", ""}, Case{"OPTIONS", "/nothing", 200, "", "", "not found"},
        Case{"GET", "*", 405, "", "GET, OPTIONS", "Method Not Allowed\n"},
        Case{"CONNECT", "example.com:443", 200, "", "", "not found"},
        Case{"CONNECT", "/docs", 405, "", "GET, OPTIONS", "Method Not Allowed\n"},
        // Nothing to be found.
        Case{"GET", "/nothing", 200, "", "", "not found"}, Case{"GET", "/p/a%2Fb", 200, "", "", "not found"},
        Case{"GET", "/p/", 200, "", "", "not found"}, Case{"GET", "/log/x", 200, "", "", "not found"},
        // Method names are case-sensitive: "get" is another method.
        Case{"get", "/docs", 405, "", "GET, OPTIONS", "Method Not Allowed\n"}));

}  // namespace
