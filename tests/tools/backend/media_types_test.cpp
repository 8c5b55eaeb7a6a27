/*
 * Checks how an upload gets its media type and how a type is mapped to an icon kind.
 */
#include "backend/media_types.h"

#include <gtest/gtest.h>

namespace {

TEST(BackendMediaTypes, UploadTypeComesFromTheClientOrTheExtension) {
    struct Case {
        std::string sent, name, out;
    } cases[] = {
        {"image/png", "x.bin", "image/png"},
        {"Text/Plain; charset=UTF-8", "a", "text/plain"},
        {"", "song.MP3", "audio/mpeg"},
        {"application/octet-stream", "film.mp4", "video/mp4"},
        {"application/octet-stream", "data.unknown", "application/octet-stream"},
        {"", "noext", "application/octet-stream"},
        {"", "archive.tar.gz", "application/gzip"},
        {"not a type", "doc.pdf", "application/pdf"},
        {"text/<script>", "a.txt", "text/plain"},
    };
    // A usable type from the client wins, lowercased and without parameters. An empty, malformed
    // or generic octet-stream type falls back to the last extension in any letter case, so
    // "archive.tar.gz" is gzip; an unknown extension gives octet-stream.
    for (const auto& c : cases) EXPECT_EQ(backend::upload_type(c.sent, c.name), c.out) << c.sent << " " << c.name;
}

TEST(BackendMediaTypes, IconKinds) {
    struct Case {
        std::string type, kind;
    } cases[] = {
        {"image/jpeg", "image"},
        {"video/webm", "video"},
        {"application/x-matroska", "video"},
        {"audio/ogg", "audio"},
        {"application/ogg", "audio"},
        {"application/pdf", "pdf"},
        {"application/zip", "archive"},
        {"application/x-tar", "archive"},
        {"text/plain", "text"},
        {"application/json", "text"},
        {"application/octet-stream", "file"},
        {"", "file"},
        {"imagex", "file"},
    };
    // Some application types count as video, audio or text despite their prefix. "imagex" has no
    // slash, so a bare prefix match on "image" would be wrong.
    for (const auto& c : cases) EXPECT_EQ(backend::icon_kind(c.type), c.kind) << c.type;
}

}  // namespace
