// The pages and previews over HTTP, through the router, with a fake back-end.
#include <gtest/gtest.h>

#include "../../support/http_exchange.h"
#include "site_fixture.h"

using testsupport::http_get;

namespace {

// Looks for a line of this level whose message is exactly the given text. The tag must open the
// line; the search for ": " then starts at the "…" that opens the location, so "…a.cpp:12: Not
// Found: /x" yields "Not Found: /x", with the message's own ": " kept. A line without "…" does not
// match, since searching from npos finds nothing.
bool hasLine(const std::vector<std::string>& lines, const std::string& level, const std::string& message) {
    for (const auto& l : lines) {
        if (l.rfind("vivar [" + level + "] ", 0) != 0) continue;
        auto p = l.find(": ", l.find("…"));
        if (p != std::string::npos && l.substr(p + 2) == message) return true;
    }
    return false;
}

// Same search as hasLine, but the message need only begin with the prefix, for lines that end in
// an error's own text. A message shorter than the prefix compares unequal.
bool hasLinePrefix(const std::vector<std::string>& lines, const std::string& level, const std::string& prefix) {
    for (const auto& l : lines) {
        if (l.rfind("vivar [" + level + "] ", 0) != 0) continue;
        auto p = l.find(": ", l.find("…"));
        if (p != std::string::npos && l.compare(p + 2, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

// No two fields share a value, so a field that is swapped or dropped shows up when a page prints
// the whole record.
const char kRecord[] =
    R"({"id":"abc","file_name":"cat.png","date_upload":1,"date_last_view":2,"days_valid":30,)"
    R"("file_size":1234,"views":5,"mime_type":"image/png","description":"d","mime_image":"/m.png","thumbnail":"/t.png"})";

}  // namespace

TEST(Pages, TheDemoIdentifierNeverAsksTheBackend) {
    // The site is shared by the whole test program, so requests and log lines left by earlier
    // tests are dropped before anything is checked.
    site::takeBackendRequests();
    site::takeLogLines();
    auto viewer = http_get(site::webPort(), "/u/demo");
    EXPECT_EQ(viewer.status, 200);
    // "file" is the page's Type and "demo " comes from its Demo branch; the map prints with its
    // keys sorted. Its key is date_lastview, where the back-end's record has date_last_view.
    EXPECT_EQ(viewer.body,
              "<html>viewer file demo map[date_lastview:2017-01-01 12:34:56 date_upload:2017-01-01 12:34:56 "
              "description:A file to demonstrate the viewer page file_name:Demo file file_size:123456789 id:demo "
              "mime_image:/res/img/mime/text.png mime_type:text/demo thumbnail:/res/img/mime/text.png views:1]</html>");
    auto preview = http_get(site::webPort(), "/u/demo/preview");
    EXPECT_EQ(preview.status, 200);
    EXPECT_EQ(preview.headers.value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(preview.body.rfind("<script src=\"", 0), 0u);
    EXPECT_EQ(std::count(preview.body.begin(), preview.body.end(), '\n'), 15);
    // Covers the viewer and the preview together, as the requests were last taken before both.
    EXPECT_TRUE(site::takeBackendRequests().empty());
    // The fixture's page fails after its text: logged as for any file.
    EXPECT_TRUE(hasLinePrefix(site::takeLogLines(), "ERR", "Error executing template file_viewer: "));
}

TEST(Pages, OtherSpellingsOfDemoAreOrdinaryIdentifiers) {
    site::takeBackendRequests();
    http_get(site::webPort(), "/u/Demo");
    http_get(site::webPort(), "/u/demo2/preview");
    // No answers are set for these two, as only the paths asked for matter: "Demo" keeps its
    // capital, and "demo2" is not cut down to the demonstration's name.
    EXPECT_EQ(site::takeBackendRequests(), (std::vector<std::string>{"/api/file/Demo/info", "/api/file/demo2/info"}));
}

// "." and ".." would be path steps in the back-end's address: whatever their
// spelling on the way in, they are answered as unknown without asking it.
TEST(Pages, DotIdentifiersAreNotFoundWithoutABackendRequest) {
    // Valid records wait at the addresses a dot identifier could lead to: with "..",
    // "/api/file/../info" collapses to "/api/info". A request that slipped out would then bring
    // back a real record, and the page would not be a 404.
    site::setBackendAnswer("/api/file/./info", {200, "application/json", kRecord});
    site::setBackendAnswer("/api/file/../info", {200, "application/json", kRecord});
    site::setBackendAnswer("/api/info", {200, "application/json", kRecord});
    // The escapes stand for dots: "%2e" decodes to ".", while "%2E%2e" and ".%2E" both decode to
    // "..".
    for (const char* id : {".", "..", "%2e", "%2E%2e", ".%2E"}) {
        for (const char* tail : {"", "/preview"}) {
            const std::string target = std::string("/u/") + id + tail;
            site::takeBackendRequests();
            auto a = http_get(site::webPort(), target);  // sent as written, not normalised
            EXPECT_EQ(a.status, 404) << target;
            EXPECT_EQ(a.body, "<html>error page</html>") << target;
            EXPECT_TRUE(site::takeBackendRequests().empty()) << target;
        }
    }
    // Dots inside an identifier are nothing special.
    site::takeBackendRequests();
    http_get(site::webPort(), "/u/a.b");
    http_get(site::webPort(), "/u/.../preview");
    EXPECT_EQ(site::takeBackendRequests(), (std::vector<std::string>{"/api/file/a.b/info", "/api/file/.../info"}));
}

TEST(Pages, TheViewerShowsTheRecordByItsFields) {
    site::setBackendAnswer("/api/file/abc/info", {200, "application/json", kRecord});
    auto a = http_get(site::webPort(), "/u/abc");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.headers.value("Content-Type"), "text/html; charset=utf-8");
    // The record prints as bare values in field order, unlike the demonstration's map with its
    // keys, and "demo " is absent because Demo is false.
    EXPECT_EQ(a.body, "<html>viewer file {abc cat.png 1 2 30 1234 5 image/png d /m.png /t.png}</html>");

    auto p = http_get(site::webPort(), "/u/abc/preview");
    // Position 0 means nothing comes before the container. The picture's address is the back-end's
    // "/file/abc", not the "/api/file/abc/info" that the record came from.
    EXPECT_EQ(
        p.body.find("<div class=\"image-container\">\n<img id=\"displayImg\" src=\"" + site::apiURL() + "/file/abc\""),
        0u)
        << p.body;
}

// A page or file that does not exist answers 404 with the error page, its
// type still sniffed from the body: a path without a route, a file the
// back-end does not know (its answer names no identifier), an answer that
// does not decode; the viewer and the preview alike.
TEST(Pages, WhatDoesNotExistIsTheErrorPageWith404) {
    // Three different failures: a 404 whose JSON decodes but has no id, a 200 with an empty id,
    // and a body that is not JSON. Only the last is expected to add a decoding error to the log.
    site::setBackendAnswer("/api/file/gone/info", {404, "application/json", R"({"error":"no such file"})"});
    site::setBackendAnswer("/api/file/noid/info", {200, "application/json", R"({"id":"","file_name":"a.png"})"});
    site::setBackendAnswer("/api/file/html/info", {500, "text/html", "<html>oops</html>"});
    struct Case {
        const char* target;
        const char* backendLine;  // the client's own line before the not-found one, if any
    } cases[] = {
        {"/nope?x=1", nullptr},
        {"/u/gone", nullptr},
        {"/u/gone/preview", nullptr},
        {"/u/noid", nullptr},
        {"/u/noid/preview", nullptr},
        {"/u/html", "unmarshal failed: "},
        {"/u/html/preview", "unmarshal failed: "},
    };
    for (const auto& c : cases) {
        site::takeLogLines();
        auto a = http_get(site::webPort(), c.target);
        EXPECT_EQ(a.status, 404) << c.target;
        EXPECT_EQ(a.headers.value("Content-Type"), "text/html; charset=utf-8") << c.target;
        EXPECT_EQ(a.body, "<html>error page</html>") << c.target;
        auto lines = site::takeLogLines();
        // The target is logged with its query, so the first case looks for "Not Found: /nope?x=1".
        EXPECT_TRUE(hasLine(lines, "DBG", std::string("Not Found: ") + c.target)) << c.target;
        // A null backendLine leaves the error lines unchecked; it does not assert that there are
        // none.
        if (c.backendLine) EXPECT_TRUE(hasLinePrefix(lines, "ERR", c.backendLine)) << c.target;
    }
}

TEST(Pages, TheNotFoundLineWritesTheURLInItsUsualForm) {
    struct Case {
        // An empty logged means the request must leave no log line at all. In the others the path
        // is escaped where needed but the query is kept as sent: "{b}|c#d" becomes
        // "%7Bb%7D%7Cc%23d" while "q={x}" stays. Escapes already present keep their spelling,
        // "%2f" included.
        std::string request, logged;
    } cases[] = {
        {"GET /nope? HTTP/1.1", "/nope?"},
        {"GET /%7Euser/a%2fb HTTP/1.1", "/%7Euser/a%2fb"},
        {"GET /a{b}|c#d?q={x} HTTP/1.1", "/a%7Bb%7D%7Cc%23d?q={x}"},
        {"GET /a%20b%zz HTTP/1.1", ""},  // refused by the server: no line
        {"GET http://example.org/nope?x=1 HTTP/1.1", "http://example.org/nope?x=1"},
        {"CONNECT example.org:443 HTTP/1.1", "example.org:443"},
    };
    for (const auto& c : cases) {
        site::takeLogLines();
        // The request line is written out by hand because the cases vary the method and the form
        // of the target as well as the path.
        testsupport::raw_exchange(site::webPort(), c.request + "\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        auto lines = site::takeLogLines();
        if (c.logged.empty()) {
            EXPECT_TRUE(lines.empty()) << c.request;
        } else {
            EXPECT_TRUE(hasLine(lines, "DBG", "Not Found: " + c.logged)) << c.request << "\n"
                                                                         << ::testing::PrintToString(lines);
        }
    }
}

TEST(Pages, HistoryGetsTheBackendAddress) {
    auto a = http_get(site::webPort(), "/history");
    // The fixture's history page prints the APIURL it is given, so the body shows which address
    // the handler passed.
    EXPECT_EQ(a.body, "<html>history " + site::apiURL() + "</html>");
}

TEST(Pages, AMissingPageIsAnEmptyAnswerLoggedOnlyWhereTheHandlerSaysSo) {
    site::takeLogLines();
    auto api = http_get(site::webPort(), "/api");
    auto paste = http_get(site::webPort(), "/t");
    EXPECT_EQ(api.status, 200);
    EXPECT_EQ(api.body, "");
    EXPECT_EQ(paste.status, 200);
    EXPECT_EQ(paste.body, "");
    auto lines = site::takeLogLines();
    EXPECT_TRUE(hasLinePrefix(lines, "ERR", "Error executing template apidoc: "));
    // Two requests but one line in total: "/t" adds nothing to the log at any level.
    EXPECT_EQ(lines.size(), 1u);
}

TEST(Pages, TheIconComesFromTheStaticDirectory) {
    auto a = http_get(site::webPort(), "/favicon.ico");
    EXPECT_EQ(a.status, 200);
    // "icon" is the text the fixture puts in static/favicon.ico.
    EXPECT_EQ(a.body, "icon");
}
