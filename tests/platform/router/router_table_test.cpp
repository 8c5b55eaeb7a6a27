// The system's route table through the router, request by request.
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
    r.get("/res/*filepath", answer("res"));
    r.get("/", answer("home"));
    r.get("/favicon.ico", answer("favicon"));
    r.get("/api", answer("apidoc"));
    r.get("/history", answer("history"));
    r.get("/u/:id", answer("viewer"));
    r.get("/u/:id/preview", answer("preview"));
    r.get("/t", answer("paste"));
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
        Case{"GET", "/", 200, "", "", "home"},
        Case{"GET", "/api?x=1", 200, "", "", "apidoc"},
        Case{"GET", "/favicon.ico", 200, "", "", "favicon"},
        Case{"GET", "/u/abc", 200, "", "", "viewer id=abc"},
        Case{"GET", "/u/abc/preview", 200, "", "", "preview id=abc"},
        Case{"GET", "/res/", 200, "", "", "res filepath=/"},
        Case{"GET", "/res/js/app.js", 200, "", "", "res filepath=/js/app.js"},
        Case{"GET", "/u//preview", 200, "", "", "preview id="},
        Case{"GET", "/u/a%20b", 200, "", "", "viewer id=a b"},
        Case{"GET", "/res/../api", 200, "", "", "res filepath=/../api"},
        // Trailing slash.
        Case{"GET", "/api/", 301, "/api", "", "<a href=\"/api\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/u/abc/", 301, "/u/abc", "", "<a href=\"/u/abc\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/u/abc/preview/", 301, "/u/abc/preview", "",
             "<a href=\"/u/abc/preview\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/res", 301, "/res/", "", "<a href=\"/res/\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/history/?a=1", 301, "/history?a=1", "",
             "<a href=\"/history?a=1\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/history/?", 301, "/history?", "", "<a href=\"/history?\">Moved Permanently</a>.\n\n"},
        // Fixed path: case, cleaning, both with a trailing-slash fix.
        Case{"GET", "/API", 301, "/api", "", "<a href=\"/api\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/Api/", 301, "/api", "", "<a href=\"/api\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/U/AbC", 301, "/u/AbC", "", "<a href=\"/u/AbC\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/U/AbC/PREVIEW/", 301, "/u/AbC/preview", "",
             "<a href=\"/u/AbC/preview\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/RES/Img/A.PNG", 301, "/res/Img/A.PNG", "",
             "<a href=\"/res/Img/A.PNG\">Moved Permanently</a>.\n\n"},
        Case{"GET", "//history", 301, "/history", "", "<a href=\"/history\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/x/../history/.", 301, "/history", "", "<a href=\"/history\">Moved Permanently</a>.\n\n"},
        Case{"GET", "//", 301, "/", "", "<a href=\"/\">Moved Permanently</a>.\n\n"},
        // The location is the new path percent-encoded, cleaned once more,
        // with the raw query; non-ASCII bytes of the query are escaped in the
        // header only, and the body's link is HTML-escaped.
        Case{"GET", "/u/%C3%A9/", 301, "/u/%C3%A9", "", "<a href=\"/u/%C3%A9\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/U/a%3Fb%23c%2A", 301, "/u/a%3Fb%23c%2A", "",
             "<a href=\"/u/a%3Fb%23c%2A\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/api/?q=\xC3\xA9", 301, "/api?q=%c3%a9", "",
             "<a href=\"/api?q=\xC3\xA9\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/api/?a=1&b=<'\">", 301, "/api?a=1&b=<'\">", "",
             "<a href=\"/api?a=1&amp;b=&lt;&#39;&#34;&gt;\">Moved Permanently</a>.\n\n"},
        Case{"GET", "/u/../preview/", 301, "/preview", "", "<a href=\"/preview\">Moved Permanently</a>.\n\n"},
        // Other methods: 405 where GET routes the path, OPTIONS answered.
        Case{"POST", "/api", 405, "", "GET, OPTIONS", "Method Not Allowed\n"},
        Case{"POST", "/api/", 200, "", "", "not found"},
        // The server drops the body of a HEAD answer; the headers are these.
        Case{"HEAD", "/", 405, "", "GET, OPTIONS", "Method Not Allowed\n"},
        Case{"DELETE", "/u/abc/preview", 405, "", "GET, OPTIONS", "Method Not Allowed\n"},
        Case{"OPTIONS", "/history", 200, "", "GET, OPTIONS", ""},
        Case{"OPTIONS", "/nothing", 200, "", "", "not found"},
        Case{"GET", "*", 405, "", "GET, OPTIONS", "Method Not Allowed\n"},
        Case{"CONNECT", "example.com:443", 200, "", "", "not found"},
        Case{"CONNECT", "/api", 405, "", "GET, OPTIONS", "Method Not Allowed\n"},
        // Nothing to be found.
        Case{"GET", "/nothing", 200, "", "", "not found"},
        Case{"GET", "/u/a%2Fb", 200, "", "", "not found"},
        Case{"GET", "/u/", 200, "", "", "not found"},
        Case{"GET", "/history/x", 200, "", "", "not found"},
        // Method names are case-sensitive: "get" is another method.
        Case{"get", "/api", 405, "", "GET, OPTIONS", "Method Not Allowed\n"}));

}  // namespace
