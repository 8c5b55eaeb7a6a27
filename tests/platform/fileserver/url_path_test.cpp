/*
 * Pins down three string functions on request paths. clean_path yields a rooted path with empty,
 * "." and ".." segments resolved, base_name takes the last segment, and relative_ref turns a name
 * into an escaped relative link. The expectations concern text alone, so no file has to exist.
 */
#include "platform/fileserver/url_path.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::fileserver;

TEST(CleanPath, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "/"},
        {"/", "/"},
        {"a/b", "/a/b"},
        {"/a/b/", "/a/b"},
        {"//a///b", "/a/b"},
        {"/./a/./b/.", "/a/b"},
        {"/a/../b", "/b"},
        {"/a/b/../..", "/"},
        {"/../../etc/passwd", "/etc/passwd"},
        {"/a/../../../b", "/b"},
        {"/..a/b..", "/..a/b.."},
        {"/a\\..\\b", "/a\\..\\b"},  // backslash is an ordinary byte
        {"/...", "/..."},
    };
    for (auto [in, want] : cases) EXPECT_EQ(clean_path(in), want) << in;
}

// Each round removes the previous "a" and adds a new one, so 150000 bytes reduce to "/a"; work
// that grew with the square of the length would be felt here.
TEST(CleanPath, LongPathIsLinear) {
    std::string deep;
    for (int i = 0; i < 30000; ++i) deep += "/../a";
    EXPECT_EQ(clean_path(deep), "/a");
}

// Trailing slashes are ignored, but ".." stays as it is.
TEST(BaseName, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b", "b"}, {"/a/b/", "b"}, {"/", "/"}, {"//", "/"}, {"a", "a"}, {"", "."}, {"/a/..", ".."},
    };
    for (auto [in, want] : cases) EXPECT_EQ(base_name(in), want) << in;
}

// An unguarded "a:b" would be parsed as a URL with scheme a.
TEST(RelativeRef, EscapesAsPathAndGuardsColons) {
    const std::pair<const char*, const char*> cases[] = {
        {"app.css", "app.css"},
        {"what?.txt", "what%3F.txt"},
        {"x#y & <z>'\".txt", "x%23y%20&%20%3Cz%3E%27%22.txt"},
        {"100%", "100%25"},
        {"a:b", "./a:b"},
        {"dir:colon/", "./dir:colon/"},
        {"a/b:c", "a/b:c"},  // only the first segment could pass for a scheme
        {"$&+,;=@~-_.", "$&+,;=@~-_."},
        {"!*()", "%21%2A%28%29"},
        {"gr\xC3\xBC\xC3\x9F"
         "e",
         "gr%C3%BC%C3%9Fe"},
        {"tab\there\n", "tab%09here%0A"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(relative_ref(in), want) << in;
}

}  // namespace
