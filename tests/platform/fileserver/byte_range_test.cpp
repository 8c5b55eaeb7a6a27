/*
 * Checks Range header parsing against literal headers and file sizes, then the formatting, summing
 * and overlap helpers that work on parsed ranges. Each table row passes through parse_range and
 * then show, which turns the error or the start+length pairs into one string to compare. The later
 * tests look at range lists directly.
 */
#include "platform/fileserver/byte_range.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::fileserver::parse_range;
using platform::fileserver::RangeError;

// Ranges written as "start+length" pairs, or the error.
std::string show(const platform::fileserver::RangeSet& rs) {
    // The error is looked at before the ranges, so a set carrying an error never shows its ranges.
    // An empty set without an error gives an empty string, which is what the rows for "bytes=" and
    // "bytes=," expect.
    if (rs.error == RangeError::invalid) return "invalid";
    if (rs.error == RangeError::no_overlap) return "no overlap";
    std::string s;
    for (const auto& r : rs.ranges) {
        if (!s.empty()) s += ' ';
        s += std::to_string(r.start) + "+" + std::to_string(r.length);
    }
    return s;
}

TEST(ParseRange, Table) {
    struct Case {
        const char* header;
        std::uint64_t size;
        const char* want;
    };
    const Case cases[] = {
        {"", 100, ""},
        {"bytes=0-9", 100, "0+10"},
        {"bytes=90-", 100, "90+10"},
        {"bytes=-10", 100, "90+10"},
        {"bytes=-200", 100, "0+100"},     // suffix longer than the file: all of it
        {"bytes=50-1000", 100, "50+50"},  // end clipped
        {"bytes=0-0,-1", 100, "0+1 99+1"},
        {"bytes= 0 - 9 , ,20-29 ", 100, "0+10 20+10"},
        {"bytes=+5-+9", 100, "5+5"},
        {"bytes=", 100, ""},
        {"bytes=,", 100, ""},
        {"bytes=200-,5-6", 100, "5+2"},  // one past the end is dropped
        {"bytes=200-", 100, "no overlap"},
        {"bytes=100-100", 100, "no overlap"},
        {"bytes=-0", 100, "no overlap"},  // a zero-byte suffix asks for nothing
        {"bytes=0-", 0, "no overlap"},
        {"bytes=-5", 0, "no overlap"},
        {"Bytes=0-9", 100, "invalid"},
        {"items=0-9", 100, "invalid"},
        {"bytes=abc", 100, "invalid"},
        {"bytes=5", 100, "invalid"},
        {"bytes=5-4", 100, "invalid"},
        {"bytes=--5", 100, "invalid"},
        {"bytes=-", 100, "invalid"},
        {"bytes=-5-", 100, "invalid"},
        {"bytes=1-2-3", 100, "invalid"},
        {"bytes=0x10-20", 100, "invalid"},
        {"bytes=0-99999999999999999999", 100, "invalid"},  // beyond 64 bits
        {"bytes=0-9223372036854775807", 100, "0+100"},
        {"bytes=9223372036854775808-", 100, "invalid"},
        {"bytes=200-,abc", 100, "invalid"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(parse_range(c.header, c.size)), c.want) << c.header << " of " << c.size;
}

TEST(ParseRange, ContentRange) {
    auto rs = parse_range("bytes=0-9,-1", 100);
    ASSERT_EQ(rs.ranges.size(), 2u);
    // The printed end is the last byte included, start + length - 1: start 0 with length 10 prints
    // 0-9, and the final byte of 100 prints 99-99.
    EXPECT_EQ(rs.ranges[0].content_range(100), "bytes 0-9/100");
    EXPECT_EQ(rs.ranges[1].content_range(100), "bytes 99-99/100");
}

TEST(ParseRange, ThousandsOfRangesStayLinear) {
    std::string header = "bytes=";
    // Each item ends in a comma, so the list closes with an empty item, which must be skipped and
    // not counted among the 50000.
    for (int i = 0; i < 50000; ++i) header += "0-0,";
    auto rs = parse_range(header, 10);
    EXPECT_EQ(rs.ranges.size(), 50000u);
    // Together they ask for more than the file holds.
    EXPECT_GT(platform::fileserver::total_length(rs.ranges, 10), 10u);
}

}  // namespace

namespace {

TEST(AnyOverlap, SharedBytesOnly) {
    using platform::fileserver::any_overlap;
    using platform::fileserver::ByteRange;
    EXPECT_FALSE(any_overlap({}));
    // The first range covers bytes 0 to 9 and the second begins at 10, so touching ends share
    // nothing. Starting at 9 instead, as below, gives one shared byte.
    EXPECT_FALSE(any_overlap({{0, 10}, {10, 5}})) << "adjacent";
    EXPECT_FALSE(any_overlap({{50, 1}, {0, 1}, {20, 30}})) << "in any order";
    EXPECT_TRUE(any_overlap({{0, 10}, {9, 1}}));
    // Byte 40 lies inside 0 to 99, so full containment counts as an overlap even when the smaller
    // range is listed first.
    EXPECT_TRUE(any_overlap({{40, 1}, {0, 100}}));
    EXPECT_TRUE(any_overlap({{7, 1}, {7, 1}}));
}

}  // namespace
