/*
 * Feeds paths to the two path cleaners and compares the results with fixed tables. Neither test
 * keeps state between cases.
 */
#include <gtest/gtest.h>

#include "platform/router/clean_path.h"

namespace {

using platform::router::clean_location_path;
using platform::router::clean_path;

TEST(CleanPath, Table) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "/"},
        {"/", "/"},
        {"//", "/"},
        {"a", "/a"},
        {"abc/", "/abc/"},
        {"/abc", "/abc"},
        {"//a///b//", "/a/b/"},
        {"/a/./b", "/a/b"},
        {"/a/.", "/a/"},
        {".", "/"},
        {"/a/b/..", "/a"},
        {"/a/b/../", "/a/"},
        {"/a/../../..", "/"},
        {"/../a", "/a"},
        {"/a/..b/.c", "/a/..b/.c"},
        {"/a/.../b", "/a/.../b"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_path(c.in), c.out) << "in: " << c.in;
}

TEST(CleanPath, LocationKeepsOnlyARealTrailingSlash) {
    // The two functions part on a final dot segment: for "/a/." clean_path gives "/a/", while this
    // one gives "/a", because no slash stood at the end of the input.
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/a/.", "/a"}, {"/a/./", "/a/"}, {"//a//b/", "/a/b/"}, {"/u/../preview", "/preview"}, {"/..", "/"}, {"/", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_location_path(c.in), c.out) << "in: " << c.in;
}

}  // namespace
