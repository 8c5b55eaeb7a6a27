/*
 * Runs file requests through DirServer and serve_file against a real directory tree and compares
 * the recorded status, headers and body. The fixture builds the tree once and its tests share it,
 * while get creates a new server and recorder for each request. The big table covers redirects,
 * errors, conditional requests, ranges and listings. Separate tests handle what a table row cannot
 * express: multipart boundaries, threads sharing one server, and a read refused by mode bits,
 * which needs root's override capabilities lowered first.
 */
#include "platform/fileserver/fileserver.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "resource_tree.h"
#include "support/response_recorder.h"

namespace {

using platform::fileserver::DirServer;
using testsupport::ResponseRecorder;

using HeaderList = std::vector<std::pair<std::string, std::string>>;
// A header that must be absent.
constexpr const char* kAbsent = "<absent>";

// Splits the target at the first '?' the way a request line would be split. The path is copied as
// it stands, with no percent-decoding, so callers pass names in their plain form.
platform::http::Request make_request(std::string method, std::string target, const HeaderList& headers = {}) {
    platform::http::Request r;
    r.method = std::move(method);
    r.target = target;
    auto q = target.find('?');
    // Without a '?' the position is npos and substr takes the whole target. A bare trailing '?'
    // still sets has_query, with an empty raw_query; the "empty query dropped" row depends on that
    // difference.
    r.raw_path = target.substr(0, q);
    r.path = r.raw_path;
    if (q != std::string::npos) {
        r.has_query = true;
        r.raw_query = target.substr(q + 1);
    }
    for (const auto& [k, v] : headers) r.headers.add(k, v);
    return r;
}

class DirServerTest : public ::testing::Test {
protected:
    // Built once for the whole suite because the tests share the tree. They must leave it
    // unchanged, or a later test would see different files.
    static void SetUpTestSuite() { tree_ = new fstest::ResourceTree; }
    static void TearDownTestSuite() {
        delete tree_;
        tree_ = nullptr;
    }

    // Serves `file_path` as the route parameter of a request for "/res" + target.
    static ResponseRecorder get(const std::string& file_path, const std::string& query = "",
                                const HeaderList& headers = {}, const std::string& method = "GET") {
        // A new server for each call keeps one request from influencing the next through server
        // state. ConcurrentRequests is the test that shares a server on purpose.
        DirServer server(tree_->root);
        ResponseRecorder w;
        auto req = make_request(method, "/res" + file_path + query, headers);
        // The file is chosen by file_path, passed separately from the request. For "/what?.txt"
        // the request splits at the '?' into "/res/what" and ".txt", yet the third argument still
        // carries the full name.
        server.serve(w, req, file_path);
        return w;
    }

    // Owned by the suite: valid from SetUpTestSuite until TearDownTestSuite deletes it, and null
    // outside that span.
    static fstest::ResourceTree* tree_;
};

fstest::ResourceTree* DirServerTest::tree_ = nullptr;

const char* const kNotFound = "404 page not found\n";
const char* const kText = "text/plain; charset=utf-8";
const char* const kHundred =
    "0123456789012345678901234567890123456789012345678901234567890123456789"
    "012345678901234567890123456789";

// One request and what its answer must look like. Rows leave out method unless it differs from
// GET, so that field has to stay last with its default.
struct Case {
    const char* label;
    // A std::string and not a C string because the "NUL byte" row holds a zero in the middle: 12
    // characters, the zero and 4 more make the explicit length 17.
    std::string file_path;
    std::string query;
    HeaderList request_headers;
    int status;
    // Only the headers named here are checked, so extra headers in an answer do not fail a row. A
    // value of kAbsent turns the check round and demands that the header is missing.
    HeaderList want_headers;
    // An empty string is a real expectation, that nothing was written, as for redirects and HEAD.
    // Only nullopt turns the body check off.
    std::optional<std::string> body;  // nullopt: not checked
    std::string method = "GET";
};

TEST_F(DirServerTest, Table) {
    const Case cases[] = {
        {"file",
         "/css/app.css",
         "",
         {},
         200,
         {{"Content-Type", "text/css; charset=utf-8"},
          {"Accept-Ranges", "bytes"},
          {"Last-Modified", fstest::kModDate},
          {"Content-Length", "7"}},
         "body{}\n"},
        {"leading slash added", "css/app.css", "", {}, 200, {{"Content-Length", "7"}}, "body{}\n"},
        {"odd but clean enough", "/./css//app.css", "", {}, 200, {}, "body{}\n"},
        {"directory without slash", "/css", "", {}, 301, {{"Location", "css/"}, {"Content-Type", kAbsent}}, ""},
        {"directory redirect keeps query", "/css", "?x=1&y", {}, 301, {{"Location", "css/?x=1&y"}}, ""},
        {"empty query dropped", "/css", "?", {}, 301, {{"Location", "css/"}}, ""},
        {"file with slash", "/hundred.txt/", "?q", {}, 301, {{"Location", "../hundred.txt?q"}}, ""},
        {"index.html named", "/index.html", "", {}, 301, {{"Location", "./"}}, ""},
        {"index.html in a directory", "/withindex/index.html", "?a=b", {}, 301, {{"Location", "./?a=b"}}, ""},
        {"missing index.html still redirects", "/nowhere/index.html", "", {}, 301, {{"Location", "./"}}, ""},
        {"index.html served for directory",
         "/withindex/",
         "",
         {},
         200,
         {{"Content-Type", "text/html; charset=utf-8"}, {"Content-Length", "13"}},
         "<h1>idx</h1>\n"},
        {"colon directory guarded", "/dir:colon", "", {}, 301, {{"Location", "./dir:colon/"}}, ""},
        {"missing",
         "/missing.js",
         "",
         {},
         404,
         {{"Content-Type", kText}, {"X-Content-Type-Options", "nosniff"}},
         kNotFound},
        {"below a file", "/hundred.txt/x", "", {}, 404, {}, kNotFound},
        {"climbing stays inside", "/../../etc/passwd", "", {}, 200, {}, "inside\n"},
        {"hidden file", "/.hidden", "", {}, 200, {}, "secret\n"},
        {"colon in name", "/a:b", "", {}, 200, {}, "colon\n"},
        {"question mark in name", "/what?.txt", "", {}, 200, {}, "question\n"},
        {"sniffed text", "/README", "", {}, 200, {{"Content-Type", kText}}, std::nullopt},
        {"sniffed image", "/image", "", {}, 200, {{"Content-Type", "image/png"}}, std::nullopt},
        {"epoch time gives no Last-Modified", "/epoch.txt", "", {}, 200, {{"Last-Modified", kAbsent}}, "old\n"},
        {"link inside", "/link_in.css", "", {}, 200, {}, "body{}\n"},
        {"link placed in the tree is followed", "/link_out.txt", "", {}, 200, {}, "out\n"},
        {"link loop", "/loop", "", {}, 500, {{"Content-Type", kText}}, "500 Internal Server Error\n"},
        {"pipe cannot be sniffed", "/fifo", "", {}, 500, {}, "seeker can't seek\n"},
        {"NUL byte", std::string("/css/app.css\0.png", 17), "", {}, 500, {}, "500 Internal Server Error\n"},
        {"name too long", "/" + std::string(100 * 1024, 'a'), "", {}, 500, {}, "500 Internal Server Error\n"},
        {"long climb ends at the root",
         [] {
             std::string s;
             // Makes 75000 characters of "/..", far beyond what Linux takes as one path. The 200
             // is reached only if the climbs are folded away before the file is opened, unlike the
             // single long name above, which stays long and gives 500.
             for (int i = 0; i < 25000; ++i) s += "/..";
             return s + "/css/app.css";
         }(),
         "",
         {},
         200,
         {},
         "body{}\n"},
        {"HEAD has headers only", "/hundred.txt", "", {}, 200, {{"Content-Length", "100"}}, "", "HEAD"},

        // Conditional requests.
        {"not modified",
         "/hundred.txt",
         "",
         {{"If-Modified-Since", fstest::kModDate}},
         304,
         {{"Last-Modified", fstest::kModDate}, {"Content-Type", kAbsent}, {"Content-Length", kAbsent}},
         ""},
        {"modified", "/hundred.txt", "", {{"If-Modified-Since", "Mon, 06 May 2024 07:08:08 GMT"}}, 200, {}, kHundred},
        {"unmodified since failed",
         "/hundred.txt",
         "",
         {{"If-Unmodified-Since", "Mon, 06 May 2024 07:08:08 GMT"}},
         412,
         {{"Last-Modified", fstest::kModDate}, {"Content-Type", kAbsent}},
         ""},
        {"if-match tag", "/hundred.txt", "", {{"If-Match", "\"abc\""}}, 412, {}, ""},
        {"if-none-match star", "/hundred.txt", "", {{"If-None-Match", "*"}}, 304, {}, ""},

        // Ranges.
        {"one range",
         "/hundred.txt",
         "",
         {{"Range", "bytes=0-9"}},
         206,
         {{"Content-Range", "bytes 0-9/100"},
          {"Content-Length", "10"},
          {"Accept-Ranges", "bytes"},
          {"Content-Type", kText}},
         "0123456789"},
        {"suffix range",
         "/hundred.txt",
         "",
         {{"Range", "bytes=-3"}},
         206,
         {{"Content-Range", "bytes 97-99/100"}},
         "789"},
        {"past the end",
         "/hundred.txt",
         "",
         {{"Range", "bytes=200-"}},
         416,
         {{"Content-Range", "bytes */100"},
          {"Content-Type", kText},
          {"X-Content-Type-Options", "nosniff"},
          {"Accept-Ranges", kAbsent}},
         "invalid range: failed to overlap\n"},
        {"zero-byte suffix",
         "/hundred.txt",
         "",
         {{"Range", "bytes=-0"}},
         416,
         {{"Content-Range", "bytes */100"}},
         "invalid range: failed to overlap\n"},
        {"unreadable range",
         "/hundred.txt",
         "",
         {{"Range", "bytes=abc"}},
         416,
         {{"Content-Range", kAbsent}},
         "invalid range\n"},
        {"other unit", "/hundred.txt", "", {{"Range", "lines=1-2"}}, 416, {}, "invalid range\n"},
        {"more than the file",
         "/hundred.txt",
         "",
         {{"Range", "bytes=0-60,50-99"}},
         200,
         {{"Content-Length", "100"}, {"Content-Range", kAbsent}},
         kHundred},
        {"overlapping ranges",
         "/hundred.txt",
         "",
         {{"Range", "bytes=0-9,5-14"}},
         200,
         {{"Content-Length", "100"}, {"Content-Range", kAbsent}},
         kHundred},
        {"the same byte twice",
         "/hundred.txt",
         "",
         {{"Range", "bytes=0-0,0-0"}},
         200,
         {{"Content-Length", "100"}, {"Content-Range", kAbsent}},
         kHundred},
        {"201 ranges",
         "/hundred.txt",
         "",
         {{"Range",
           [] {
               std::string r = "bytes=0-0";
               // Adds 200 one-byte ranges to the first, 201 in all. The modulo keeps them inside
               // the 100-byte file, so bytes repeat: byte 0 is asked for at the start and again at
               // i = 100 and i = 200. The total of 201 exceeds the file, and the whole file is
               // expected.
               for (int i = 1; i <= 200; ++i) r += "," + std::to_string(i % 100) + "-" + std::to_string(i % 100);
               return r;
           }()}},
         200,
         {{"Content-Length", "100"}, {"Content-Range", kAbsent}},
         kHundred},
        {"if-range same date",
         "/hundred.txt",
         "",
         {{"Range", "bytes=0-1"}, {"If-Range", fstest::kModDate}},
         206,
         {},
         "01"},
        {"if-range other date",
         "/hundred.txt",
         "",
         {{"Range", "bytes=0-1"}, {"If-Range", "Mon, 06 May 2024 07:08:10 GMT"}},
         200,
         {},
         kHundred},
        {"if-range entity tag", "/hundred.txt", "", {{"Range", "bytes=0-1"}, {"If-Range", "\"x\""}}, 200, {}, kHundred},
        {"range not checked when If-Range fails",
         "/hundred.txt",
         "",
         {{"Range", "bytes=abc"}, {"If-Range", "\"x\""}},
         200,
         {},
         kHundred},

        // Listings.
        {"listing",
         "/list/",
         "",
         {},
         200,
         {{"Content-Type", "text/html; charset=utf-8"}, {"Last-Modified", fstest::kModDate}},
         "<pre>\n"
         "<a href=\".dot\">.dot</a>\n"
         "<a href=\"%3C&%3E%27%22\">&lt;&amp;&gt;&#39;&#34;</a>\n"
         "<a href=\"Z\">Z</a>\n"
         "<a href=\"a/\">a/</a>\n"
         "<a href=\"a-b\">a-b</a>\n"
         "<a href=\"b.txt\">b.txt</a>\n"
         "<a href=\"linkdir\">linkdir</a>\n"
         "<a href=\"./p:q\">p:q</a>\n"
         "<a href=\"x%3Fy%23z\">x?y#z</a>\n"
         "</pre>\n"},
        {"empty listing", "/empty/", "", {}, 200, {}, "<pre>\n</pre>\n"},
        {"listing not modified",
         "/list/",
         "",
         {{"If-Modified-Since", fstest::kModDate}},
         304,
         {{"Last-Modified", kAbsent}, {"Content-Type", kAbsent}},
         ""},
        {"listing modified",
         "/list/",
         "",
         {{"If-Modified-Since", "Mon, 06 May 2024 07:08:08 GMT"}},
         200,
         {{"Content-Type", "text/html; charset=utf-8"}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Adds the row's label to any failure below, since the checks themselves name at most a
        // header.
        SCOPED_TRACE(c.label);
        auto w = get(c.file_path, c.query, c.request_headers, c.method);
        EXPECT_EQ(w.code(), c.status);
        for (const auto& [name, value] : c.want_headers) {
            auto got = w.sent_headers().get(name);
            // value is a std::string, so this compares the text with the marker and not two
            // pointers.
            if (value == kAbsent) {
                EXPECT_FALSE(got.has_value()) << name << ": " << got.value_or("");
            } else {
                // A missing header is replaced by the marker text, so the failure message tells it
                // apart from a header sent with an empty value.
                EXPECT_EQ(got.value_or("<absent>"), value) << name;
            }
        }
        if (c.body) {
            EXPECT_EQ(w.body(), *c.body);
        }
    }
}

TEST_F(DirServerTest, RootListingHasEveryEntry) {
    auto w = get("/");
    EXPECT_EQ(w.code(), 200);
    // Each line is searched for on its own, so neither order nor extra entries matter here; the
    // "listing" row pins the exact order. The "./" before names with a colon keeps a browser from
    // reading "a:b" as a link with scheme "a", and '?' is escaped so that it does not start a
    // query.
    for (const char* line : {"<a href=\".hidden\">.hidden</a>", "<a href=\"./a:b\">a:b</a>",
                             "<a href=\"css/\">css/</a>", "<a href=\"./dir:colon/\">dir:colon/</a>",
                             "<a href=\"what%3F.txt\">what?.txt</a>", "<a href=\"link_out.txt\">link_out.txt</a>"})
        EXPECT_NE(w.body().find(line), std::string::npos) << line;
}

// Splits a multipart/byteranges answer and checks every part.
TEST_F(DirServerTest, SeveralRangesAsMultipart) {
    // The space after the first comma is part of the test: it must not spoil the second range.
    auto w = get("/hundred.txt", "", {{"Range", "bytes=0-9, 20-29,-1"}});
    // Stops the test here on failure, because the boundary can only be cut out of a multipart
    // answer.
    ASSERT_EQ(w.code(), 206);
    const std::string type(w.sent_headers().value("Content-Type"));
    const std::string prefix = "multipart/byteranges; boundary=";
    ASSERT_EQ(type.substr(0, prefix.size()), prefix);
    // The boundary differs from answer to answer, so it is read from the header and used to build
    // the expected body.
    const std::string b = type.substr(prefix.size());
    EXPECT_EQ(b.size(), 60u);
    // Begins with the line break that ends the Content-Range line, and closes with the empty line
    // that separates a part's headers from its bytes.
    const std::string part = "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    // The first delimiter starts the body directly. Later ones are preceded by a line break that
    // belongs to the delimiter and not to the part's data, and the last one carries two extra
    // dashes to end the body.
    const std::string want = "--" + b + "\r\nContent-Range: bytes 0-9/100" + part + "0123456789" + "\r\n--" + b +
                             "\r\nContent-Range: bytes 20-29/100" + part + "0123456789" + "\r\n--" + b +
                             "\r\nContent-Range: bytes 99-99/100" + part + "9" + "\r\n--" + b + "--\r\n";
    EXPECT_EQ(w.body(), want);
    // The length counts delimiters and part headers as well as file data, so it is much larger
    // than the 10 + 10 + 1 bytes asked for.
    EXPECT_EQ(w.sent_headers().value("Content-Length"), std::to_string(want.size()));
    EXPECT_EQ(w.sent_headers().value("Accept-Ranges"), "bytes");

    // Every answer gets a boundary of its own.
    auto again = get("/hundred.txt", "", {{"Range", "bytes=0-9,20-29"}});
    // The header holds the boundary but not the ranges, so asking for different ranges cannot by
    // itself make the two values differ.
    EXPECT_NE(again.sent_headers().value("Content-Type"), type);
}

TEST_F(DirServerTest, ManyRanges) {
    // One part per byte: exactly the file, so still multipart.
    std::string each = "bytes=";
    // Builds "0-0,1-1," and so on up to "99-99,". The ranges touch without overlapping and add up
    // to exactly 100, which is not more than the file, so neither reason for sending the whole
    // file applies.
    for (int i = 0; i < 100; ++i) each += std::to_string(i) + "-" + std::to_string(i) + ",";
    auto w = get("/hundred.txt", "", {{"Range", each}});
    ASSERT_EQ(w.code(), 206);
    EXPECT_EQ(w.sent_headers().value("Content-Length"), std::to_string(w.body().size()));

    // Thousands of overlapping ranges ask for more than the file: the whole file.
    std::string many = "bytes=";
    // Twenty thousand copies of byte 0 both overlap and add up to 20000, well over the 100 bytes
    // in the file.
    for (int i = 0; i < 20000; ++i) many += "0-0,";
    auto whole = get("/hundred.txt", "", {{"Range", many}});
    EXPECT_EQ(whole.code(), 200);
    EXPECT_EQ(whole.body(), kHundred);
}

// Request threads share one server and the media type table, which the
// first lookups fill (run under ThreadSanitizer too).
TEST_F(DirServerTest, ConcurrentRequests) {
    // Const, so the threads can only use operations that the server offers on a const object.
    const DirServer server(tree_->root);
    std::vector<std::thread> threads;
    // One counter for each thread, sized before any thread starts. No two threads write the same
    // element and the vector never reallocates, so no lock is needed.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing its own copy while the thread
        // runs. Everything else is captured by reference and must outlive the join below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                ResponseRecorder w;
                // Threads with neighbouring numbers ask for different files at the same step, so
                // lookups for both media types can meet. Each thread also alternates between the
                // two.
                const bool css = (i + t) % 2 == 0;
                // The CSS request carries an empty Range header, which counts as no range and
                // gives 200. The other asks for bytes 10 and 11 of the repeating digits, which are
                // "01".
                auto req = make_request("GET", css ? "/res/css/app.css" : "/res/hundred.txt",
                                        {{"Range", css ? "" : "bytes=10-11"}});
                server.serve(w, req, css ? "/css/app.css" : "/hundred.txt");
                const bool ok = css ? w.code() == 200 && w.body() == "body{}\n" &&
                                          w.sent_headers().value("Content-Type") == "text/css; charset=utf-8"
                                    : w.code() == 206 && w.body() == "01";
                if (!ok) ++wrong[static_cast<std::size_t>(t)];
            }
        });
    }
    // The counters may be read only after every thread has finished, so all joins come before the
    // first check.
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

// Drops the file-permission override capabilities of this thread while it
// lives, so that mode bits deny reads even when the tests run as root.
class NoPermissionOverride {
public:
    NoPermissionOverride() {
        // Without root the thread is taken to have no override to drop. Nothing is changed, so
        // dropped_ stays false and the destructor has nothing to restore.
        if (::geteuid() != 0) {
            active_ = true;
            return;
        }
        // On failure active_ stays false, and the test using this guard skips itself.
        if (::syscall(SYS_capget, &hdr_, saved_) != 0) return;
        // Works on a copy so that saved_ keeps the original sets for the destructor. Version 3 of
        // the interface passes the sets as two 32-bit halves, hence two elements.
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        // Both capability numbers are below 32, so their bits are in the first element. Only the
        // effective set is lowered; the permitted set keeps them, which is what allows the
        // destructor to raise them again.
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = ::syscall(SYS_capset, &hdr_, lowered) == 0;
        dropped_ = active_;
    }
    ~NoPermissionOverride() {
        // Restores only after a successful drop. In the other cases saved_ may still be all zero,
        // and writing that back would strip the thread of every capability.
        if (dropped_) ::syscall(SYS_capset, &hdr_, saved_);
    }
    bool active() const { return active_; }

private:
    // A process id of 0 means the calling thread, so the guard has to be created and destroyed on
    // the same thread.
    __user_cap_header_struct hdr_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    // True when mode bits are expected to apply to this thread, whether or not anything had to be
    // changed.
    bool active_ = false;
    bool dropped_ = false;
};

TEST_F(DirServerTest, UnreadableFileIsForbidden) {
    // Must stay alive across the call to get, which opens the file on this same thread.
    NoPermissionOverride guard;
    if (!guard.active()) GTEST_SKIP() << "cannot drop the permission override";
    auto w = get("/locked.txt");
    EXPECT_EQ(w.code(), 403);
    EXPECT_EQ(w.body(), "403 Forbidden\n");
    EXPECT_EQ(w.sent_headers().value("X-Content-Type-Options"), "nosniff");
}

// serve_file takes a full file system path and answers for that one file. Unlike DirServer it
// gives 404 for a directory instead of a redirect, and serves an index.html under its own name.
TEST_F(DirServerTest, ServeFile) {
    struct FileCase {
        const char* label;
        std::string path;
        int status;
        std::optional<std::string> body;
    };
    const FileCase cases[] = {
        {"present", tree_->base + "/favicon.ico", 200, std::string("\0\0\1\0\1\0icon", 10)},
        {"missing", tree_->base + "/nothing.ico", 404, kNotFound},
        {"a directory is not answered", tree_->root + "/css", 404, kNotFound},
        {"no index redirect", tree_->root + "/withindex/index.html", 200, "<h1>idx</h1>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ResponseRecorder w;
        // The request target is the same in every row, although the paths differ, so the answer
        // has to follow from c.path alone.
        platform::fileserver::serve_file(w, make_request("GET", "/favicon.ico"), c.path);
        EXPECT_EQ(w.code(), c.status);
        if (c.body) {
            EXPECT_EQ(w.body(), *c.body);
        }
    }

    ResponseRecorder ranged;
    // The file has 10 bytes, so an open range from 6 gives the last four, reported as 6-9/10.
    platform::fileserver::serve_file(ranged, make_request("GET", "/favicon.ico", {{"Range", "bytes=6-"}}),
                                     tree_->base + "/favicon.ico");
    EXPECT_EQ(ranged.code(), 206);
    EXPECT_EQ(ranged.body(), "icon");
    EXPECT_EQ(ranged.sent_headers().value("Content-Range"), "bytes 6-9/10");
}

}  // namespace
