/*
 * Checks which ids are accepted and that generated ones pass the same check without repeating.
 */
#include "backend/ids.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(BackendIds, OnlySafeCharactersAreValid) {
    for (const char* ok : {"a", "Ab3_x-9", "demo", "0123456789"}) EXPECT_TRUE(backend::valid_id(ok)) << ok;
    // The explicit length keeps the bytes after the NUL; without it the string would be just "a",
    // which is valid.
    const std::string nul("a\0b", 3);
    for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                            std::string("a\\b"), std::string("..%2F"), std::string("a.b"), std::string("a b"),
                            std::string("\xC3\xA9"), nul, std::string(65, 'a')})
        EXPECT_FALSE(backend::valid_id(bad)) << bad;
    // 64 characters is the longest id accepted; the 65 above are one too many.
    EXPECT_TRUE(backend::valid_id(std::string(64, 'a')));
}

TEST(BackendIds, FreshIdsAreValidAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string id = backend::new_id();
        EXPECT_EQ(id.size(), backend::kIdLength);
        EXPECT_TRUE(backend::valid_id(id)) << id;
        seen.insert(id);
    }
    // A repeated id would leave the set smaller than the number of rounds.
    EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
