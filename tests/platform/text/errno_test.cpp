#include "platform/text/errno.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Go's texts for the same errno values.
TEST(ErrnoText, GoFormOfTheSystemText) {
    const std::pair<int, const char*> cases[] = {
        {ENOENT, "no such file or directory"},
        {EACCES, "permission denied"},
        {EISDIR, "is a directory"},
        {EDOTDOT, "RFS specific error"},  // a word in capitals stays
    };
    for (const auto& [err, text] : cases) EXPECT_EQ(platform::text::errno_text(err), text) << err;
}

}  // namespace
