/*
 * Checks both directions between a time_t and an HTTP date. Formatting has one fixed output form,
 * parsing accepts three forms and some looser spellings, and the last test feeds one into the
 * other. An empty optional means refusal, which keeps it apart from -1, a valid time one second
 * before 1970.
 */
#include "platform/http/http_date.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using platform::http::format_http_date;
using platform::http::parse_http_date;

constexpr std::time_t kNov6 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

// The values cover the epoch and the second before it, a leap day in a century year, and the last
// second of year 9999, which needs a time_t wider than 32 bits.
TEST(HttpDate, FormatsInGmt) {
    EXPECT_EQ(format_http_date(kNov6), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(format_http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(format_http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    EXPECT_EQ(format_http_date(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
    EXPECT_EQ(format_http_date(253402300799), "Fri, 31 Dec 9999 23:59:59 GMT");
}

TEST(HttpDate, ParsesTheThreeForms) {
    struct Case {
        const char* text;
        std::optional<std::time_t> want;
    };
    // Two-digit years turn at 69: 68 is read as 2068 and 69 as 1969, hence the negative value. The
    // leniency differs by form: a one-digit day is accepted in the form that ends with the year,
    // but refused in "Sun, 6 Nov 1994".
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", kNov6},
        {"Sunday, 06-Nov-94 08:49:37 GMT", kNov6},
        {"Sun Nov  6 08:49:37 1994", kNov6},
        // Leniencies shared with common servers.
        {"Sun Nov 6 08:49:37 1994", kNov6},
        {"Sun Nov 06 08:49:37 1994", kNov6},
        {"sun, 06 nov 1994 08:49:37 GMT", kNov6},
        {"Mon, 06 Nov 1994 08:49:37 GMT", kNov6},  // day name not checked against the date
        {"Sun,  06 Nov 1994 08:49:37 GMT", kNov6},
        {"Sun, 06 Nov 1994 8:49:37 GMT", kNov6},
        {"Sun, 06 Nov 1994 08:49:37.123 GMT", kNov6},
        {"Sunday, 06-Nov-94 08:49:37 PST", kNov6},  // zones other than GMT are not applied
        {"Sunday, 06-Nov-94 08:49:37 CEST", kNov6},
        {"Sunday, 06-Nov-68 08:49:37 GMT", 3119417377},
        {"Sunday, 06-Nov-69 08:49:37 GMT", -4806623},
        {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
        // Refused.
        {"Sun, 06 Nov 1994 08:49:37 gmt", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 23:60:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 23:59:60 GMT", std::nullopt},
        {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
        {"Wed, 29 Feb 1900 00:00:00 GMT", std::nullopt},
        {"Sun, 06-Nov-94 08:49:37 GMT", std::nullopt},
        {"Sunday, 06-Nov-94 08:49:37 Z", std::nullopt},
        {"Sun Nov  6 08:49:37 94", std::nullopt},
        {"Sun Nov  6 08:49:37 1994 GMT", std::nullopt},
        {"", std::nullopt},
        {"garbage", std::nullopt},
        {"Sun, 06 Nov 1994", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_http_date(c.text), c.want) << '"' << c.text << '"';
}

TEST(HttpDate, RoundTrips) {
    // Starts 800 days before 1970 and stops before 2100; the odd step of 13 days and 3607 seconds
    // shifts weekday, hour and second each time.
    for (std::time_t t = -86400 * 800; t < std::time_t(4102444800); t += 86400 * 13 + 3607)
        EXPECT_EQ(parse_http_date(format_http_date(t)), t) << t;
}

}  // namespace
