/*
 * Checks the decision made from conditional headers before a file is sent: go on, answer 304 or
 * answer 412, and whether the Range header still counts. Requests are built inline and compared
 * with a fixed modification time, using dates one second before, at and after it. The outcome is
 * turned into text by show so that a failing row is readable.
 */
#include "platform/fileserver/preconditions.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace {

using namespace platform::fileserver;

// The three dates below are tied to this value: kAt is the same second, and kBefore and kAfter are
// one second either side. Change them together.
constexpr std::time_t kMod = 1714979289;  // Mon, 06 May 2024 07:08:09 GMT
constexpr const char* kAt = "Mon, 06 May 2024 07:08:09 GMT";
constexpr const char* kBefore = "Mon, 06 May 2024 07:08:08 GMT";
constexpr const char* kAfter = "Mon, 06 May 2024 07:08:10 GMT";

platform::http::Request request(const char* method,
                                std::initializer_list<std::pair<const char*, const char*>> headers) {
    platform::http::Request r;
    r.method = method;
    for (auto [k, v] : headers) r.headers.add(k, v);
    return r;
}

const char* show(Precondition p) {
    switch (p) {
        case Precondition::proceed: return "proceed";
        case Precondition::not_modified: return "304";
        case Precondition::failed: return "412";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so compilers can
    // warn when a new enumerator is not handled.
    return "?";
}

TEST(Preconditions, Table) {
    struct Case {
        const char* label;
        platform::http::Request req;
        const char* want;
    };
    // Several rows fix the order of the checks. With If-Match "*" the stale If-Unmodified-Since is
    // not consulted, so the request proceeds. A failed If-Unmodified-Since gives 412 even though
    // If-None-Match "*" alone would give 304 on GET.
    const Case cases[] = {
        {"none", request("GET", {}), "proceed"},
        {"if-match star", request("GET", {{"If-Match", "*"}}), "proceed"},
        {"if-match star in list", request("GET", {{"If-Match", "\"x\", *"}}), "proceed"},
        {"if-match tag never matches", request("GET", {{"If-Match", "\"x\""}}), "412"},
        {"if-match garbage", request("GET", {{"If-Match", "garbage"}}), "412"},
        {"if-match wins over if-unmodified-since",
         request("GET", {{"If-Match", "*"}, {"If-Unmodified-Since", kBefore}}), "proceed"},
        {"unmodified since same second", request("GET", {{"If-Unmodified-Since", kAt}}), "proceed"},
        {"modified since", request("GET", {{"If-Unmodified-Since", kBefore}}), "412"},
        {"unreadable if-unmodified-since ignored", request("GET", {{"If-Unmodified-Since", "soon"}}), "proceed"},
        {"if-none-match star", request("GET", {{"If-None-Match", "*"}}), "304"},
        {"if-none-match star on POST", request("POST", {{"If-None-Match", "*"}}), "412"},
        {"if-none-match tag passes and hides if-modified-since",
         request("GET", {{"If-None-Match", "W/\"x\""}, {"If-Modified-Since", kAt}}), "proceed"},
        {"not modified at the same second", request("GET", {{"If-Modified-Since", kAt}}), "304"},
        {"not modified since later", request("HEAD", {{"If-Modified-Since", kAfter}}), "304"},
        {"modified since earlier", request("GET", {{"If-Modified-Since", kBefore}}), "proceed"},
        {"if-modified-since only for GET and HEAD", request("POST", {{"If-Modified-Since", kAt}}), "proceed"},
        {"unreadable if-modified-since ignored", request("GET", {{"If-Modified-Since", "yesterday"}}), "proceed"},
        {"412 before 304", request("GET", {{"If-Unmodified-Since", kBefore}, {"If-None-Match", "*"}}), "412"},
    };
    for (const auto& c : cases) {
        // The file time lies a quarter of a second after kAt, while HTTP dates hold whole seconds.
        // The fraction must be ignored: otherwise a client sending back the date kAt would look
        // out of date and the "same second" rows would fail.
        EXPECT_STREQ(show(check_preconditions(c.req, ModTime{kMod, 250000000}).outcome), c.want) << c.label;
    }
}

TEST(Preconditions, UnknownTimeSkipsDateConditions) {
    const ModTime epoch{0, 0};
    // Taken as a real time, the epoch is earlier than kAt and would give 304. Proceeding shows
    // that the date was not compared.
    EXPECT_EQ(check_preconditions(request("GET", {{"If-Modified-Since", kAt}}), epoch).outcome, Precondition::proceed);
    EXPECT_EQ(check_preconditions(request("GET", {{"If-Unmodified-Since", kBefore}}), epoch).outcome,
              Precondition::proceed);
    EXPECT_TRUE(ModTime{}.unknown());
    // One nanosecond is enough to make the time known; only zero in both fields means unknown.
    EXPECT_FALSE((ModTime{0, 1}).unknown());
}

// The range result is the header text to honour, or empty when the whole file should be sent. The
// date must be equal, not merely recent enough, so even kAfter drops the range, and so does an
// entity tag.
TEST(Preconditions, IfRangeKeepsRangeOnlyForTheExactDate) {
    struct Case {
        const char* label;
        platform::http::Request req;
        const char* range;
    };
    const Case cases[] = {
        {"no if-range", request("GET", {{"Range", "bytes=0-1"}}), "bytes=0-1"},
        {"same date", request("GET", {{"Range", "bytes=0-1"}, {"If-Range", kAt}}), "bytes=0-1"},
        {"later date", request("GET", {{"Range", "bytes=0-1"}, {"If-Range", kAfter}}), ""},
        {"earlier date", request("GET", {{"Range", "bytes=0-1"}, {"If-Range", kBefore}}), ""},
        {"entity tag", request("GET", {{"Range", "bytes=0-1"}, {"If-Range", "\"abc\""}}), ""},
        {"garbage", request("GET", {{"Range", "bytes=0-1"}, {"If-Range", "abc"}}), ""},
        {"no range", request("GET", {{"If-Range", kAt}}), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(check_preconditions(c.req, ModTime{kMod, 0}).range, c.range) << c.label;
}

TEST(Preconditions, ListingCheck) {
    // Again the fraction is ignored: 5 nanoseconds past kAt still counts as not modified. A
    // request without the header gives false, so the listing is sent.
    EXPECT_TRUE(not_modified_since(request("GET", {{"If-Modified-Since", kAt}}), ModTime{kMod, 5}));
    EXPECT_FALSE(not_modified_since(request("GET", {{"If-Modified-Since", kBefore}}), ModTime{kMod, 0}));
    EXPECT_FALSE(not_modified_since(request("GET", {}), ModTime{kMod, 0}));
}

}  // namespace
