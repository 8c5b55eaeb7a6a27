/*
 * Checks how a Range header and an HTTP date are parsed, then how an open file is answered. The
 * fixture makes a fresh 100-byte file for each test and keeps one descriptor open from SetUp to
 * TearDown, so a test can send many requests against it. Each request goes through serve_file into
 * a recorder, and the status, Served value, headers and body are checked from there. Tests of
 * conditional requests first ask without conditions, then send back the validators they got.
 */
#include "backend/file_response.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/response_recorder.h"
#include "temp_dir.h"

namespace {

using backend::ByteRange;
using backend::parse_range;
using backend::Served;

TEST(BackendFileResponse, Ranges) {
    struct Case {
        const char* header;
        // Empty means the header is ignored as if absent, which differs from a range that parses
        // but cannot be satisfied.
        std::optional<std::pair<std::uint64_t, std::uint64_t>> want;
    } cases[] = {
        {"bytes=0-9", {{0, 9}}},         {"bytes=90-", {{90, 99}}},    {"bytes=-10", {{90, 99}}},
        {"bytes=-500", {{0, 99}}},       {"bytes=95-200", {{95, 99}}}, {" bytes=1-1 ", {{1, 1}}},
        {"bytes=0-1,5-6", std::nullopt},  // several ranges: the whole file
        {"bytes=5-2", std::nullopt},     {"items=0-1", std::nullopt},  {"bytes=a-b", std::nullopt},
        {"bytes=", std::nullopt},
    };
    for (const auto& c : cases) {
        // With 100 bytes the last offset is 99. A suffix of 10 starts at 100 - 10 = 90, a suffix
        // of 500 is cut to the whole file, and an end of 200 is cut to 99.
        auto got = parse_range(c.header, 100);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.header;
        // Both optionals are known to be empty here, so there is nothing to dereference below.
        if (!got) continue;
        EXPECT_TRUE(got->satisfiable()) << c.header;
        EXPECT_EQ(got->first, c.want->first) << c.header;
        EXPECT_EQ(got->last, c.want->second) << c.header;
    }
    // Well-formed ranges that hold no byte of the file: offset 100 is one past the end, and a
    // suffix of 0 is empty. They must still return a value, or the caller could not tell a 416
    // answer from sending the whole file.
    for (const char* past : {"bytes=100-", "bytes=200-300", "bytes=-0"}) {
        auto got = parse_range(past, 100);
        ASSERT_TRUE(got) << past;
        EXPECT_FALSE(got->satisfiable()) << past;
    }
}

TEST(BackendFileResponse, HttpDates) {
    EXPECT_EQ(backend::http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(backend::parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(backend::parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);  // obsolete, still read
    // A zone other than GMT, a day out of range and an empty string give no value instead of some
    // default time.
    for (const char* bad : {"Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 32 Nov 1994 08:49:37 GMT", ""})
        EXPECT_EQ(backend::parse_http_date(bad), std::nullopt) << bad;
}

class BackendServeFile : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.path() / "f";
        std::string bytes;
        // The alphabet repeats every 26 bytes, so offset 10 is 'k' and bytes 10 to 19 are
        // "klmnopqrst", the text OneRange expects.
        for (int i = 0; i < 100; ++i) bytes += static_cast<char>('a' + i % 26);
        backend_test::write_file(path_, bytes);
        fd_ = ::open(path_.c_str(), O_RDONLY);
        struct stat st {};
        ::fstat(fd_, &st);
        // The size must match the loop above. The modification time is the file's real, recent
        // one, which is why the 1994 dates in Conditions count as older than the file.
        file_ = {fd_, 100, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    }
    // Runs before the members are destroyed, so the descriptor is closed before dir_ goes away.
    void TearDown() override { ::close(fd_); }

    struct Answer {
        int code;
        Served served;
        testsupport::ResponseRecorder rec;
    };
    // Sends one request against the open file and returns what was recorded. The last argument of
    // serve_file is the body for a range that cannot be satisfied, as RangePastTheEnd shows.
    std::unique_ptr<Answer> get(std::vector<std::pair<std::string, std::string>> headers, std::string method = "GET") {
        platform::http::Request r;
        r.method = method;
        for (auto& [k, v] : headers) r.headers.add(k, v);
        auto a = std::make_unique<Answer>();
        a->served = backend::serve_file(a->rec, r, file_, "{\"error\":\"range\"}");
        a->code = a->rec.code();
        return a;
    }
    // The string is built before the temporary answer is destroyed, so the result does not point
    // into it.
    std::string last_modified() { return get({})->rec.sent_headers().value("Last-Modified").data(); }

    backend_test::TempDir dir_;
    std::filesystem::path path_;
    int fd_ = -1;
    backend::OpenFile file_;
};

TEST_F(BackendServeFile, WholeFileWithValidators) {
    auto a = get({});
    EXPECT_EQ(a->code, 200);
    EXPECT_EQ(a->served, Served::from_start);
    EXPECT_EQ(a->rec.body().size(), 100u);
    const auto& h = a->rec.sent_headers();
    EXPECT_EQ(h.value("Content-Length"), "100");
    EXPECT_EQ(h.value("Accept-Ranges"), "bytes");
    EXPECT_FALSE(h.value("ETag").empty());
    EXPECT_FALSE(h.value("Last-Modified").empty());
}

TEST_F(BackendServeFile, OneRange) {
    auto a = get({{"Range", "bytes=10-19"}});
    EXPECT_EQ(a->code, 206);
    EXPECT_EQ(a->served, Served::part);
    EXPECT_EQ(a->rec.body(), "klmnopqrst");
    EXPECT_EQ(a->rec.sent_headers().value("Content-Range"), "bytes 10-19/100");
    EXPECT_EQ(a->rec.sent_headers().value("Content-Length"), "10");
    // A range that begins at byte 0 is reported as from_start, while 10-19 above is a part.
    EXPECT_EQ(get({{"Range", "bytes=0-"}})->served, Served::from_start);
}

TEST_F(BackendServeFile, RangePastTheEnd) {
    auto a = get({{"Range", "bytes=200-"}});
    EXPECT_EQ(a->code, 416);
    EXPECT_EQ(a->served, Served::unsatisfiable);
    // No range can be named, so a star stands in its place and the total size is still told.
    EXPECT_EQ(a->rec.sent_headers().value("Content-Range"), "bytes */100");
    EXPECT_EQ(a->rec.body(), "{\"error\":\"range\"}");
}

TEST_F(BackendServeFile, Conditions) {
    // Copied out of a temporary answer. The cases below work only if the tag stays the same for an
    // unchanged file.
    std::string etag(get({})->rec.sent_headers().value("ETag"));
    std::string lm = last_modified();
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        int code;
    } cases[] = {
        {{{"If-None-Match", etag}}, 304},
        {{{"If-None-Match", "\"other\", W/" + etag}}, 304},
        {{{"If-None-Match", "\"other\""}}, 200},
        {{{"If-None-Match", "\"other\""}, {"If-Modified-Since", lm}}, 200},  // the tag list decides
        {{{"If-Modified-Since", lm}}, 304},
        {{{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 200},
        {{{"If-Modified-Since", "garbage"}}, 200},
        {{{"If-Match", "\"other\""}}, 412},
        {{{"If-Match", "*"}}, 200},
        {{{"If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 412},
        {{{"Range", "bytes=0-4"}, {"If-Range", etag}}, 206},
        {{{"Range", "bytes=0-4"}, {"If-Range", lm}}, 206},
        {{{"Range", "bytes=0-4"}, {"If-Range", "\"stale\""}}, 200},
        {{{"Range", "bytes=0-4"}, {"If-Range", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 200},
    };
    for (const auto& c : cases) {
        auto a = get(c.headers);
        EXPECT_EQ(a->code, c.code) << c.headers[0].first << ": " << c.headers[0].second;
        // Neither status carries a body, even though the request was a GET.
        if (c.code == 304 || c.code == 412) {
            EXPECT_EQ(a->rec.body(), "");
        }
    }
}

TEST_F(BackendServeFile, HeadSendsHeadersOnly) {
    auto a = get({{"Range", "bytes=0-9"}}, "HEAD");
    EXPECT_EQ(a->code, 206);
    // The length is that of the ten bytes a GET would send, not of the empty body.
    EXPECT_EQ(a->rec.sent_headers().value("Content-Length"), "10");
    EXPECT_EQ(a->rec.body(), "");
}

// An empty file has no byte that a range could start at, yet the answer is a plain 200 of length 0
// and not a 416.
TEST(BackendFileResponseEmpty, EmptyFileIgnoresRanges) {
    backend_test::TempDir dir;
    backend_test::write_file(dir.path() / "e", "");
    int fd = ::open((dir.path() / "e").c_str(), O_RDONLY);
    platform::http::Request r;
    r.method = "GET";
    r.headers.add("Range", "bytes=0-65535");
    testsupport::ResponseRecorder rec;
    EXPECT_EQ(backend::serve_file(rec, r, {fd, 0, 1, 0}, "{}"), Served::from_start);
    ::close(fd);
    EXPECT_EQ(rec.code(), 200);
    EXPECT_EQ(rec.sent_headers().value("Content-Length"), "0");
}

}  // namespace
