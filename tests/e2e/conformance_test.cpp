// The built server as a browser, an operator and the back-end see it: the
// executable runs in a working directory of its own with a small site and a
// recording back-end, and every answer and log line is checked as it goes out.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "support/http_exchange.h"
#include "support/site.h"

namespace fs = std::filesystem;
using testsupport::Answer;
using testsupport::Subprocess;
using Backend = testsupport::RecordingBackend;

namespace {

// Used directly just by the test that starts the process without a Site, because that start is
// expected to fail.
const std::string kServer = std::string(LV_BINARY_DIR) + "/larkvault-web";

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// line ends as they are stored.
std::string readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A final newline adds no empty element: "a\n\nb\n" and "a\n\nb" both give "a", "", "b". A test
// that cares about the last newline has to look at the text itself.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Pages that show what they were given. "apidoc" is left out on purpose; the
// file names test the scan order (upper case first, sub-directories in place).
const std::map<std::string, std::string> kPages = {
    {"B.html", R"({{define "home"}}<html>home</html>{{end}})"},
    {"a.html",
     R"({{define "file_viewer"}}<html>{{.Type}}|{{.APIResponse.FileName}}|{{printf "%v" .APIResponse}}</html>{{end}})"},
    {"sub/c.html", R"({{define "error"}}<html>error page</html>{{end}})"
                   R"({{define "history-cookies"}}<html>history {{.APIURL}}</html>{{end}})"
                   R"({{define "paste"}}<html>paste</html>{{end}})"},
};

// The site every test runs: these pages (or none), three static files and the
// recording back-end, served by the built executable.
struct SiteOptions {
    std::string apiURL;  // empty: the recording back-end
    bool pages = true;
    std::string config;  // when set, the whole configuration file
};

// Takes the base class's name inside this file, so that the tests get these pages and files by
// writing Site. It adds no state; its one job is to turn SiteOptions into the options of the base.
class Site : public testsupport::Site {
public:
    // options runs before the base class is constructed, which is why it is static and works from
    // its argument alone.
    explicit Site(SiteOptions o = SiteOptions()) : testsupport::Site(options(o)) {}

private:
    static Options options(const SiteOptions& o) {
        Options out{.apiURL = o.apiURL, .config = o.config};
        if (o.pages) {
            for (const auto& [name, text] : kPages) out.files["tpl/" + name] = text;
        } else {
            out.dirs.push_back("tpl/empty");
        }
        // Later tests depend on these exact contents: app.css is 7 bytes, the Content-Length they
        // expect, and hundred.dat is 100 bytes, so that one requested range lies inside it and
        // another past its end. favicon.ico lies outside res and so does not show in the listing
        // of /res/.
        out.files["static/favicon.ico"] = "icon bytes";
        out.files["static/res/css/app.css"] = "body{}\n";
        out.files["static/res/hundred.dat"] = std::string(100, 'x');
        return out;
    }
};

// A log line taken apart: vivar [TAG] …tail:line: message
struct LogLine {
    // tag is the three letters between the brackets. tail is the end of the source path, at most
    // 20 bytes long, and line counts from 1, as sourceLine expects.
    std::string tag, tail;
    int line = 0;
    std::string message;
};

// Cuts the line at fixed offsets up to the tail, then at the first ':' after it and the first ": "
// after that. Later colons belong to the message: "Not Found: /x" stays whole. A line of another
// form gives nullopt, but a place between the colons that does not start with a number makes
// std::stoi throw, which fails the test.
std::optional<LogLine> parseLogLine(const std::string& l) {
    const std::string head = "vivar [";
    const std::string ellipsis = "] \xE2\x80\xA6";
    if (l.rfind(head, 0) != 0 || l.compare(head.size() + 3, ellipsis.size(), ellipsis) != 0) return std::nullopt;
    LogLine out;
    out.tag = l.substr(head.size(), 3);
    // The head is 7 bytes, the tag 3 and the ellipsis string 5 (bracket, blank and a three-byte
    // character), so the tail starts at byte 15.
    size_t p = head.size() + 3 + ellipsis.size();
    size_t colon = l.find(':', p);
    if (colon == std::string::npos) return std::nullopt;
    out.tail = l.substr(p, colon - p);
    size_t sep = l.find(": ", colon + 1);
    if (sep == std::string::npos) return std::nullopt;
    out.line = std::stoi(l.substr(colon + 1, sep - colon - 1));
    out.message = l.substr(sep + 2);
    return out;
}

// Leaves out the source place, so that expected lists do not change when code moves within the
// server's files. A line that does not parse is kept with a prefix instead of being dropped: it
// then breaks the comparison and shows up in the failure text.
std::vector<std::string> messages(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        auto p = parseLogLine(l);
        out.push_back(p ? p->tag + " " + p->message : "unparsed: " + l);
    }
    return out;
}

// The source line a log line names: the file below src/ whose path from the
// repository root ends in the tail (the whole path when shorter than 20 bytes).
std::optional<std::string> sourceLine(const LogLine& l) {
    // The directory walk has no fixed order. The first file that fits the tail and has enough
    // lines gives the result; a fitting file that is too short is passed over and the search goes
    // on.
    for (const auto& e : fs::recursive_directory_iterator(fs::path(LV_SOURCE_DIR) / "src")) {
        std::string rel = fs::relative(e.path(), LV_SOURCE_DIR).string();
        // The size test also protects the subtraction in the next line, which would wrap around
        // for a path shorter than the tail.
        if (!e.is_regular_file() || rel.size() < l.tail.size()) continue;
        if (rel.compare(rel.size() - l.tail.size(), l.tail.size(), l.tail) != 0) continue;
        // A tail shorter than it should be is refused even when it matches: for a path of 30 bytes
        // it must have exactly 20, for a path of 12 bytes all 12.
        if (l.tail.size() != std::min<size_t>(20, rel.size())) continue;
        auto lines = splitLines(readFile(e.path()));
        if (l.line >= 1 && static_cast<size_t>(l.line) <= lines.size()) return lines[l.line - 1];
    }
    return std::nullopt;
}

// The text of the "error" template in kPages, repeated here; the two have to change together.
const std::string kErrorPage = "<html>error page</html>";

}  // namespace

// Compares the start-up lines in order, causes three more from requests, and then looks up the
// source line that each one names, to see that it holds the matching logging call.
TEST(Conformance, StartUpLinesNameTheirLevelAndTheCallingStatement) {
    Site site;
    // This page is the last in scan order, so its line closes the start-up block.
    auto lines = site.logSince("Template found: tpl/sub/c.html");
    // The process id and the back-end address differ from run to run and are taken from the
    // running site. The three pages come in byte order, where 'B' sorts before 'a'.
    EXPECT_EQ(messages(lines), (std::vector<std::string>{
                                   "INF Starting web UI server (PID " + std::to_string(site.process().pid()) + ")",
                                   "INF Web UI configuration:",
                                   "INF \xE2\x94\x9C              api_url: " + site.backend.url(),
                                   "INF \xE2\x94\x9C           debug_mode: false",
                                   "INF \xE2\x94\x9C  static_resource_dir: static",
                                   "INF \xE2\x94\x94         template_dir: tpl",
                                   "INF Template found: tpl/B.html",
                                   "INF Template found: tpl/a.html",
                                   "INF Template found: tpl/sub/c.html",
                               }));

    // Later lines come from request threads: one of each kind that a request
    // can cause.
    site.backend.answer("/api/file/html/info", 500, "<html>oops</html>");
    // This address matches no route and leaves one debug line. The next one reaches the back-end,
    // whose answer is HTML and not JSON, so an error line comes before its Not Found line.
    site.get("/nope?x=1");
    site.get("/u/html");
    auto more = site.logSince("Not Found: /u/html");
    lines.insert(lines.end(), more.begin(), more.end());
    ASSERT_EQ(messages(more), (std::vector<std::string>{
                                  "DBG Not Found: /nope?x=1",
                                  "ERR unmarshal failed: invalid character '<' looking for beginning of value. json: "
                                  "<html>oops</html>",
                                  "DBG Not Found: /u/html",
                              }));

    // Maps a tag to the call text expected in the source line. An unknown tag makes at() throw, so
    // a new level needs an entry here.
    const std::map<std::string, std::string> call = {
        {"DBG", "Debug("}, {"INF", "Info("}, {"WRN", "Warn("}, {"ERR", "Error("}};
    for (const auto& l : lines) {
        auto p = parseLogLine(l);
        ASSERT_TRUE(p) << l;
        EXPECT_LE(p->tail.size(), 20u) << l;
        auto src = sourceLine(*p);
        ASSERT_TRUE(src) << "no source line for " << l;
        EXPECT_NE(src->find(call.at(p->tag)), std::string::npos) << l << "\n" << *src;
        // The message should begin with a literal from the same source line, such as "Starting".
        // Messages that open with a box-drawing character or another non-letter skip this check,
        // as do empty ones. The cast is needed because std::isalpha is undefined for negative char
        // values, which those bytes are where char is signed.
        std::string firstWord = p->message.substr(0, p->message.find(' '));
        if (!firstWord.empty() && std::isalpha(static_cast<unsigned char>(firstWord[0]))) {
            EXPECT_NE(src->find(firstWord), std::string::npos) << l << "\n" << *src;
        }
    }
}

// Sends each row as one request and compares the status, two headers and the whole body;
// afterwards the recorded back-end targets show which requests went further than the router.
TEST(Conformance, RouteTableAndNearMissRules) {
    Site site;
    struct Case {
        // An empty location or allow means that the header's value must come back empty, so rows
        // without a redirect check that too.
        std::string method, target;
        int status;
        std::string location, allow, body;
    };
    const std::string both = "GET, OPTIONS";
    // href goes in as it stands, so a row must pass it already escaped for HTML: the row with a
    // '"' in its query expects that character raw in Location but as &#34; in the body.
    auto moved = [](const std::string& href) { return "<a href=\"" + href + "\">Moved Permanently</a>.\n\n"; };
    // Redirects repair the fixed parts of a path and leave the identifier alone: /U/AbC goes to
    // /u/AbC. They are expected for GET and not for POST: POST /api/ is a 404 while POST /api is a
    // 405. /res/../api gets the plain-text 404 of the static files and not the page at /api. A 405
    // carries Allow; a 404 does not.
    const Case cases[] = {
        {"GET", "/api/", 301, "/api", "", moved("/api")},
        {"GET", "/u/abc/", 301, "/u/abc", "", moved("/u/abc")},
        {"GET", "/u/abc/preview/", 301, "/u/abc/preview", "", moved("/u/abc/preview")},
        {"GET", "/res", 301, "/res/", "", moved("/res/")},
        {"GET", "/API", 301, "/api", "", moved("/api")},
        {"GET", "/Api/", 301, "/api", "", moved("/api")},
        {"GET", "/U/AbC", 301, "/u/AbC", "", moved("/u/AbC")},
        {"GET", "//history", 301, "/history", "", moved("/history")},
        {"GET", "/history/?a=1", 301, "/history?a=1", "", moved("/history?a=1")},
        {"GET", "/U/%C3%BC?q=\"", 301, "/u/%C3%BC?q=\"", "", moved("/u/%C3%BC?q=&#34;")},
        {"GET", "/./t", 301, "/t", "", moved("/t")},
        {"POST", "/api", 405, "", both, "Method Not Allowed\n"},
        {"POST", "/api/", 404, "", "", kErrorPage},
        {"HEAD", "/", 405, "", both, ""},
        {"OPTIONS", "/history", 200, "", both, ""},
        {"OPTIONS", "/nothing", 404, "", "", kErrorPage},
        {"GET", "*", 405, "", both, "Method Not Allowed\n"},
        {"CONNECT", "example.org:443", 404, "", "", kErrorPage},
        {"GET", "/nothing", 404, "", "", kErrorPage},
        {"GET", "/u/a%2Fb", 404, "", "", kErrorPage},
        {"GET", "/res/../api", 404, "", "", "404 page not found\n"},
        {"GET", "/", 200, "", "", "<html>home</html>"},
        {"GET", "/t", 200, "", "", "<html>paste</html>"},
        {"GET", "/favicon.ico", 200, "", "", "icon bytes"},
    };
    for (const auto& c : cases) {
        // A POST announces an empty body, so the server has nothing further to wait for.
        Answer a = site.request(c.method, c.target, c.method == "POST" ? "Content-Length: 0\r\n" : "");
        SCOPED_TRACE(c.method + " " + c.target);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.headers.value("Location"), c.location);
        EXPECT_EQ(a.headers.value("Allow"), c.allow);
        EXPECT_EQ(a.body, c.body);
        if (c.status == 301) {
            EXPECT_EQ(a.headers.value("Content-Type"), "text/html; charset=utf-8");
        }
        if (c.status == 405) {
            EXPECT_EQ(a.headers.value("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_EQ(a.headers.value("X-Content-Type-Options"), "nosniff");
        }
    }

    // Written out as raw bytes. Unlike "GET *" in the table, which is a 405 with an Allow header,
    // this is expected to succeed with an empty body and no Allow.
    Answer star = site.send("OPTIONS * HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(star.status, 200);
    EXPECT_EQ(star.headers.value("Content-Length"), "0");
    EXPECT_FALSE(star.headers.has("Allow"));

    // No page reached the back-end except through rows 6 and 7.
    site.get("/u//preview");
    // The blank must reach the back-end as %20 and not as "+", since the identifier is a path
    // segment there. The request before it shows that an empty identifier is still asked for, as
    // "/api/file//info".
    site.get("/u/a%20b");
    // The list is compared whole, so a table row such as /u/a%2Fb that had asked the back-end
    // would appear as an extra target.
    EXPECT_EQ(site.backend.takeTargets(), (std::vector<std::string>{"/api/file//info", "/api/file/a%20b/info"}));
}

// Covers the headers of a plain file, a conditional request, relative redirects, the directory
// listing, byte ranges and the silence of the log for missing files.
TEST(Conformance, StaticResourcesComeFromTheConfiguredDirectory) {
    Site site;
    Answer css = site.get("/res/css/app.css");
    EXPECT_EQ(css.status, 200);
    EXPECT_EQ(css.body, "body{}\n");
    EXPECT_EQ(css.headers.value("Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(css.headers.value("Accept-Ranges"), "bytes");
    EXPECT_EQ(css.headers.value("Content-Length"), "7");
    // The file is created during the test, so its time is not known beforehand. The value is read
    // from the first answer and sent back unchanged, which must give 304.
    const std::string modified(css.headers.value("Last-Modified"));
    EXPECT_FALSE(modified.empty());

    EXPECT_EQ(site.get("/res/css/app.css", "If-Modified-Since: " + modified + "\r\n").status, 304);

    // The locations are relative to the address asked for: "css/" from /res/css leads to
    // /res/css/, and "../app.css" from /res/css/app.css/ leads to /res/css/app.css. A query is
    // kept, as in "css/?v=2". The path that climbs out with ".." must look just like a missing
    // file.
    struct Case {
        std::string target;
        int status;
        std::string location, body;
    } cases[] = {
        {"/res/css", 301, "css/", ""},
        {"/res/css?v=2", 301, "css/?v=2", ""},
        {"/res/css/app.css/", 301, "../app.css", ""},
        {"/res/index.html", 301, "./", ""},
        {"/res/", 200, "", "<pre>\n<a href=\"css/\">css/</a>\n<a href=\"hundred.dat\">hundred.dat</a>\n</pre>\n"},
        {"/res/missing.js", 404, "", "404 page not found\n"},
        {"/res/../../etc/passwd", 404, "", "404 page not found\n"},
    };
    for (const auto& c : cases) {
        Answer a = site.get(c.target);
        SCOPED_TRACE(c.target);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.headers.value("Location"), c.location);
        EXPECT_EQ(a.body, c.body);
    }

    // Both ends of a byte range count, so 0-9 is ten bytes.
    Answer part = site.get("/res/hundred.dat", "Range: bytes=0-9\r\n");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.headers.value("Content-Range"), "bytes 0-9/100");
    EXPECT_EQ(part.body, std::string(10, 'x'));
    // Byte 200 lies past the 100 that exist, so there is nothing to send; Content-Range then gives
    // just the size, with "*" in place of a range.
    Answer past = site.get("/res/hundred.dat", "Range: bytes=200-\r\n");
    EXPECT_EQ(past.status, 416);
    EXPECT_EQ(past.headers.value("Content-Range"), "bytes */100");
    EXPECT_EQ(past.body, "invalid range: failed to overlap\n");

    // Missing resources are the plain-text answer, never the error page, and
    // nothing is logged for them.
    site.logSince();
    // The bare logSince call above takes what was logged so far, so the check below covers these
    // two requests alone.
    site.get("/res/missing.js");
    site.get("/favicon.ico");
    EXPECT_TRUE(site.logSince().empty());
}

// Follows one record from the back-end's JSON into the page, then checks how identifiers are
// spelled in the addresses sent to the back-end.
TEST(Conformance, TheBackendIsAskedOncePerFileWithTheIdentifierAsOneSegment) {
    Site site;
    // The numbers all differ (1, 2, 7, 100, 3), so two swapped fields would change the page.
    // "extra" is a key the page does not know, with a nested value: decoding has to skip it
    // without failing, and it must not show in the output.
    site.backend.answer("/api/file/abc/info", 200,
                        R"({"id":"abc","file_name":"n.png","date_upload":1,"date_last_view":2,"days_valid":7,)"
                        R"("file_size":100,"views":3,"mime_type":"image/png","description":"d","mime_image":"/m.png",)"
                        R"("thumbnail":"/t.png","extra":{"a":[1,2]}})");
    Answer viewer = site.get("/u/abc");
    EXPECT_EQ(viewer.status, 200);
    EXPECT_EQ(viewer.headers.value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(viewer.body, "<html>file|n.png|{abc n.png 1 2 7 100 3 image/png d /m.png /t.png}</html>");
    auto seen = site.backend.take();
    // Stops the test here when the count is wrong, because the lines below read seen[0].
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/api/file/abc/info");
    EXPECT_EQ(seen[0].headers.value("Accept-Encoding"), "gzip");
    EXPECT_FALSE(seen[0].headers.has("Cookie"));

    // Each identifier goes into the address as one percent-encoded segment;
    // "demo" alone is answered without asking.
    for (const char* target : {"/u/a%3Fb", "/u/Ab-9_x.~", "/u/Demo", "/u/demo", "/u/demo/preview", "/u/%25"})
        site.get(target);
    // Six requests give four targets: the two for "demo" are missing, while "Demo" is asked for,
    // so the comparison is case-sensitive. %3F and %25 arrive still encoded; decoded, the first
    // would start a query.
    EXPECT_EQ(site.backend.takeTargets(), (std::vector<std::string>{"/api/file/a%3Fb/info", "/api/file/Ab-9_x.~/info",
                                                                    "/api/file/Demo/info", "/api/file/%25/info"}));
}

TEST(Conformance, PagesGetTheirDataAndMissingRecordsTheErrorPage) {
    Site site;
    // The built-in record prints as a map with sorted keys, where the back-end's record prints in
    // braces, and its FileName prints as nothing between the two bars.
    EXPECT_EQ(site.get("/u/demo").body,
              "<html>file||map[date_lastview:2017-01-01 12:34:56 date_upload:2017-01-01 12:34:56 "
              "description:A file to demonstrate the viewer page file_name:Demo file file_size:123456789 id:demo "
              "mime_image:/res/img/mime/text.png mime_type:text/demo thumbnail:/res/img/mime/text.png views:1]</html>");
    EXPECT_EQ(site.get("/history").body, "<html>history " + site.backend.url() + "</html>");

    // A 404 with an object of no known key names no file; an answer that
    // does not decode is the error page after its own line. Both answer 404.
    site.backend.answer("/api/file/gone/info", 404, "{\"error\":\"no such file\"}");
    // 65536 is one more than an unsigned 16-bit number can hold. The JSON itself is well formed,
    // so the failure expected below is one of range, not of syntax; the empty body after it fails
    // as JSON.
    site.backend.answer("/api/file/big/info", 200, "{\"days_valid\":65536}");
    site.backend.answer("/api/file/empty/info", 200, "");
    site.logSince();
    Answer gone = site.get("/u/gone");
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.body, kErrorPage);
    // Exactly one line: the 404 answer decodes as an object, so no unmarshal line may come before
    // Not Found.
    EXPECT_EQ(messages(site.logSince("Not Found: /u/gone")), std::vector<std::string>{"DBG Not Found: /u/gone"});
    for (const char* t : {"/u/big", "/u/empty", "/u/empty/preview"}) {
        Answer a = site.get(t);
        EXPECT_EQ(a.status, 404) << t;
        EXPECT_EQ(a.body, kErrorPage) << t;
    }
    // The page that the set lacks is an empty answer and its handler's line.
    Answer api = site.get("/api");
    EXPECT_EQ(api.status, 200);
    EXPECT_EQ(api.body, "");
    auto lines = messages(site.logSince("Error executing template apidoc"));
    // Three failing requests leave two lines each, an unmarshal error and a Not Found, and the
    // missing apidoc page adds one: 3 * 2 + 1 = 7. The assertion stops the test before the
    // indexing below when lines are missing.
    ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind("ERR unmarshal failed: ", 0), 0u);
    EXPECT_NE(lines[0].find(". json: {\"days_valid\":65536}"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "DBG Not Found: /u/big");
    EXPECT_EQ(lines[2].rfind("ERR unmarshal failed: ", 0), 0u);
    // ". json: " is 8 characters long. The back-end's body was empty, so nothing may follow it.
    EXPECT_EQ(lines[2].substr(lines[2].size() - 8), ". json: ") << lines[2];
    EXPECT_EQ(lines[3], "DBG Not Found: /u/empty");
    EXPECT_EQ(lines[5], "DBG Not Found: /u/empty/preview");
    EXPECT_EQ(lines[6].rfind("ERR Error executing template apidoc: ", 0), 0u) << lines[6];
}

// Each record leads to a different fragment: audio, PDF, download link and video, then a download
// link whose text looks like a PDF. The bodies are compared whole, so blanks and line breaks in
// the fragments count.
TEST(Conformance, PreviewFragmentsByteForByte) {
    Site site;
    const std::string base = site.backend.url() + "/file/";
    // The backslash belongs to the JSON, so the decoded name holds a plain '"'. The next string is
    // that decoded name after HTML escaping, where '"' becomes &#34; and the apostrophe &#39;.
    const std::string nasty = "a&b<c>d\\\"e'f";  // as JSON text
    const std::string escaped = "a&amp;b&lt;c&gt;d&#34;e&#39;f";
    // The type says nothing about audio, so the .mp3 ending of the name has to select the player.
    // The id in the answer, "s 1", differs from the "s" asked for, and it is the answer's id that
    // goes into the source address, as s%201.
    site.backend.answer(
        "/api/file/s/info", 200,
        "{\"id\":\"s 1\",\"file_name\":\"" + nasty + ".mp3\",\"mime_type\":\"application/octet-stream\"}");
    site.backend.answer("/api/file/p/info", 200, R"({"id":"p","file_name":"d.pdf","mime_type":"application/x-pdf"})");
    // A type without a viewer gives the download link. Two escapings meet here: the id "z&"
    // becomes z%26 in the address, while the '&' in the thumbnail becomes &amp; in the attribute.
    site.backend.answer("/api/file/z/info", 200,
                        "{\"id\":\"z&\",\"file_name\":\"" + nasty +
                            "\",\"mime_type\":\"application/zip\","
                            "\"thumbnail\":\"/t.png?a=1&b=2\"}");
    site.backend.answer("/api/file/v/info", 200, R"({"id":"v","file_name":"film.mp4","mime_type":"video/mp4"})");
    // The file name opens the fragment, so the body begins with "%PDF-1.4" and the expected
    // Content-Type is application/pdf although the record says text/plain. Without a thumbnail the
    // image source stays empty.
    site.backend.answer("/api/file/sig/info", 200, R"({"id":"sig","file_name":"%PDF-1.4","mime_type":"text/plain"})");

    struct Case {
        std::string id, type, body;
    } cases[] = {
        {"s", "text/html; charset=utf-8",
         "<div class=\"image-container\">\n<br/><br/>\n<img src=\"/res/img/mime/audio.png\" alt=\"Audio\"/>\n"
         "<br/>" +
             escaped +
             ".mp3<br/><br/>\n"
             "<audio id=\"audioPlayer\" controls=\"controls\" autoplay=\"autoplay\" style=\"width:90%;\">\n"
             "<source src=\"" +
             base + "s%201\" />\n</audio>\n</div>\n<script src=\"/res/viewer-scripts/audio.js\"></script>"},
        {"p", "text/html; charset=utf-8",
         "<iframe src=\"/res/misc/pdf-viewer/web/viewer.html?file=" + base +
             "p\" class=\"image-container\"\nseamless=\"seamless\" frameborder=\"0\" allowtransparency=\"true\">\n"
             "</iframe>"},
        {"z", "text/plain; charset=utf-8",
         escaped + "<br/>application/zip<br/><a href=\"" + base +
             "z%26/download\"><img src=\"/t.png?a=1&amp;b=2\" class=\"image\"></a>"},
        {"v", "text/html; charset=utf-8",
         "<div class=\"image-container\">\n<video id=\"videoPlayer\" autoplay=\"autoplay\" controls=\"controls\" "
         "class=\"center drop-shadow\">\n<source src=\"" +
             base +
             "v\"/>\nYour web browser does not support the HTML video tag.\n</video>\n</div>\n"
             "<script src=\"/res/viewer-scripts/video.js\"></script>"},
        {"sig", "application/pdf",
         "%PDF-1.4<br/>text/plain<br/><a href=\"" + base + "sig/download\"><img src=\"\" class=\"image\"></a>"},
    };
    for (const auto& c : cases) {
        Answer a = site.get("/u/" + c.id + "/preview");
        SCOPED_TRACE(c.id);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.headers.value("Content-Type"), c.type);
        EXPECT_EQ(a.body, c.body);
    }
    // An answer that names no file has no address to build: not found.
    Answer none = site.get("/u/none/preview");
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.body, kErrorPage);

    Answer demo = site.get("/u/demo/preview");
    EXPECT_EQ(demo.headers.value("Content-Type"), "text/html; charset=utf-8");
    auto lines = splitLines(demo.body);
    // Has to stop the test on a wrong count, since the checks below index up to lines[15].
    ASSERT_EQ(lines.size(), 16u) << demo.body;
    // splitLines gives 16 lines with or without a final newline, so its absence is checked on the
    // body.
    EXPECT_NE(demo.body.back(), '\n');
    EXPECT_EQ(lines[0].rfind("<script src=\"", 0), 0u);
    EXPECT_NE(lines[0].find("?skin=desert\"></script>"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "<div class=\"text-container\"><pre class=\"pre-container linenums\" style=\"width: 100%\">");
    // A blank at the end of a line inside the pre element has to survive, as do the empty lines
    // checked below.
    EXPECT_EQ(lines[8].back(), ' ');
    EXPECT_EQ(lines[15], "</pre></div>");
    for (int empty : {7, 9, 11, 13}) EXPECT_EQ(lines[empty], "") << empty;
    EXPECT_NE(lines[10].find("/t"), std::string::npos);
}

// Points the server at an address with a password and a closed port, so that both the start-up
// listing and a failed request have to print that address.
TEST(Conformance, APasswordInTheBackendAddressIsNeverLogged) {
    int port;
    {
        Backend gone;  // a port that nothing listens on any more
        // The port is read while the back-end still runs. Leaving the block destroys it, and a
        // later connection to that port is expected to be refused.
        port = std::stoi(gone.url().substr(std::string("http://127.0.0.1:").size()));
    }
    const std::string hostPort = "127.0.0.1:" + std::to_string(port);
    Site site({.apiURL = "http://bob:s3cret@" + hostPort + "/api", .pages = true, .config = ""});
    site.get("/u/x");
    auto lines = messages(site.logSince("Not Found: /u/x"));
    // The two places mask differently: the configuration listing writes xxxxx, the request error
    // ***. Whole lines are searched for, so a change in either mask fails here.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "INF \xE2\x94\x9C              api_url: http://bob:xxxxx@" + hostPort + "/api"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "ERR req failed: Get \"http://bob:***@" + hostPort + "/api/file/x/info\": dial tcp " +
                            hostPort + ": connect: connection refused"),
              lines.end())
        << ::testing::PrintToString(lines);
    // Searches the raw output and not the parsed messages, so the password would be found in a
    // line of any form.
    EXPECT_EQ(site.process().out().find("s3cret"), std::string::npos);
}

TEST(Conformance, WithoutATemplateSetTheServerStillServes) {
    Site site({.apiURL = "", .pages = false, .config = ""});
    auto lines = messages(site.logSince("Template parsing failed"));
    // back() on an empty vector is undefined, so the test must stop here if nothing was logged.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("ERR Template parsing failed: ", 0), 0u) << lines.back();
    for (const auto& l : lines) EXPECT_EQ(l.find("Template found"), std::string::npos) << l;

    for (const char* t : {"/", "/nothing", "/u/demo", "/history"}) {
        Answer a = site.get(t);
        // t is a pointer, and comparing it directly with the literal would compare addresses; the
        // string_view compares the characters. Known routes keep their 200 although there is no
        // page to show, and just the unknown one is a 404.
        EXPECT_EQ(a.status, std::string_view(t) == "/nothing" ? 404 : 200) << t;
        EXPECT_EQ(a.body, "") << t;
    }
    EXPECT_EQ(site.get("/res/css/app.css").body, "body{}\n");
    auto after = messages(site.logSince("Error executing template history"));
    // Four pages were requested but three lines are expected: "/" answers with an empty body and
    // logs nothing.
    ASSERT_EQ(after.size(), 3u) << ::testing::PrintToString(after);
    EXPECT_EQ(after[0], "DBG Not Found: /nothing");
    EXPECT_EQ(after[1].rfind("ERR Error executing template file_viewer: ", 0), 0u) << after[1];
    EXPECT_EQ(after[2].rfind("ERR Error executing template history: ", 0), 0u) << after[2];
}

TEST(Conformance, ABrokenConfigurationFileLeavesTheDefaultsInCode) {
    // The value after "=" is missing, so the file does not parse. It is the whole configuration,
    // which means the site's own directories are not known to the server either.
    Site site({.apiURL = "", .pages = true, .config = "api_url = \n"});
    auto lines = messages(site.logSince("template_dir"));
    // Seven lines are needed for the reads below: the first start-up line, the parse error at
    // index 1, and the heading with four settings at 2 to 6. The end of the copied range, begin()
    // + 7, is not part of it.
    ASSERT_GE(lines.size(), 7u) << ::testing::PrintToString(lines);
    // The position is checked for its line, 1, and the column is left open.
    EXPECT_EQ(lines[1].rfind("ERR Could not parse config file: While parsing config: (1, ", 0), 0u) << lines[1];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 7),
              (std::vector<std::string>{
                  "INF Web UI configuration:",
                  "INF \xE2\x94\x9C              api_url: http://127.0.0.1:8080/api",
                  "INF \xE2\x94\x9C           debug_mode: false",
                  "INF \xE2\x94\x9C  static_resource_dir: ./res/static",
                  "INF \xE2\x94\x94         template_dir: ./res/template",
              }));
    // Start-up went on: the server answers, without pages.
    EXPECT_EQ(site.get("/api/").status, 301);
}

TEST(Conformance, ADefaultFileThatCannotBeCreatedIsAFailedStart) {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/lv-conf-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    // A dangling link is no configuration file, and creating through it fails.
    fs::create_symlink(dir / "missing/lvwebconf.toml", dir / "lvwebconf.toml");
    // The directory with the link is the working directory, where the server looks for its file.
    // No Site is used, since the process has to end by itself.
    Subprocess p(kServer, {}, dir.string());
    // Waiting first means that the output read below comes from a process that has ended.
    EXPECT_EQ(p.wait(), 1);
    auto lines = messages(splitLines(p.out()));
    ASSERT_EQ(lines.size(), 2u) << p.out();
    EXPECT_EQ(lines[1].rfind("ERR Could not create config file: open ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("lvwebconf.toml: no such file or directory"), std::string::npos) << lines[1];
    // The failed start must not have created the link's missing target directory.
    EXPECT_FALSE(fs::exists(dir / "missing"));
    fs::remove_all(dir);
}

// Sends a chunked body to a route that does not read it, with a second request right behind it on
// the same connection. Whether the second one is answered shows if the server dropped the body or
// gave up the connection.
TEST(Conformance, ARequestBodyNoRouteReadsIsDroppedOrEndsTheConnection) {
    Site site;
    // size_line is hexadecimal and brings its own line end: 2000 is 8192, the length of the data
    // added here. So 32 chunks are 262144 bytes, 256 KiB, and 33 are 264 KiB. In the third case
    // the extension fills the size line to 5 + 4089 + 2 = 4096 bytes. The zero chunk ends the
    // body.
    auto chunks = [](std::size_t n, const std::string& size_line) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += size_line + std::string(8192, 'c') + "\r\n";
        return s + "0\r\n\r\n";
    };
    // Asks for the connection to be closed, so that the exchange also ends when the body was
    // dropped and this request is answered.
    const std::string next = "GET /res/css/app.css HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    struct Case {
        std::string name, body;
        int status;
        bool next_answered;
    } cases[] = {
        {"256 KiB, read and dropped", chunks(32, "2000\r\n"), 200, true},
        {"264 KiB, too much to drop", chunks(33, "2000\r\n"), 200, false},
        {"a chunk-size line of 4 KiB", chunks(1, "2000;" + std::string(4089, 'e') + "\r\n"), 400, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string raw =
            site.raw("GET /res/ HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n" + c.body + next);
        Answer a = testsupport::parse_answer(raw);
        EXPECT_EQ(a.status, c.status);
        // The first answer must announce the close exactly when the second request will go
        // unanswered, so that a client knows to send it again elsewhere.
        EXPECT_EQ(a.headers.value("Connection") == "close", !c.next_answered);
        // raw holds whatever came back on the connection. The stylesheet's 7 bytes at its end can
        // come just from the second request, because the listing for /res/ ends in "</pre>\n". The
        // size test keeps the subtraction from wrapping around.
        EXPECT_EQ(raw.size() >= 7 && raw.compare(raw.size() - 7, 7, "body{}\n") == 0, c.next_answered) << raw;
    }
}
