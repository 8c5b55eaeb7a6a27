/*
 * Checks the on-disk store for uploads. A test opens a Storage over a temporary directory, puts
 * content with a Record, and reads it back by id, in some cases through a second Storage or after
 * writing files into the directory by hand. The content lies under files, the metadata under meta
 * and unfinished uploads under tmp. open has to succeed before the other calls are used.
 */
#include "backend/storage.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using backend_test::read_file;
using backend_test::TempDir;
using backend_test::write_file;

// Leaves the id, size and dates unset, since put fills them in.
backend::Record named(std::string name, std::string type = "text/plain") {
    backend::Record r;
    r.file_name = std::move(name);
    r.mime_type = std::move(type);
    r.days_valid = 30;
    return r;
}

bool empty_dir(const fs::path& p) { return fs::is_empty(p); }

TEST(BackendStorage, StoresAndFindsAFile) {
    TempDir dir;
    // The data directory does not exist yet, so open has to create it.
    backend::Storage s(dir.path() / "data");
    std::string error;
    ASSERT_TRUE(s.open(error)) << error;
    auto rec = s.put("hello", named("hi.txt"), 1000, error);
    ASSERT_TRUE(rec) << error;
    EXPECT_EQ(rec->file_size, 5u);
    EXPECT_EQ(rec->date_upload, 1000);
    EXPECT_EQ(read_file(s.content_path(rec->id)), "hello");
    EXPECT_TRUE(empty_dir(dir.path() / "data" / "tmp"));  // the temporary file was moved, not copied

    // A second process over the same directory sees it.
    backend::Storage again(dir.path() / "data");
    ASSERT_TRUE(again.open(error));
    // This object did not store the file, so the record can only come from disk.
    auto found = again.get(rec->id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->file_name, "hi.txt");
    EXPECT_EQ(found->mime_type, "text/plain");
    EXPECT_EQ(found->days_valid, 30);
}

TEST(BackendStorage, CountsViews) {
    TempDir dir;
    backend::Storage s(dir.path());
    std::string error;
    ASSERT_TRUE(s.open(error));
    auto rec = s.put("x", named("x"), 10, error);
    ASSERT_TRUE(rec);
    EXPECT_EQ(s.count_view(rec->id, 20)->views, 1u);
    // The second call counts on from the first and moves the last view to the newer time.
    auto after = s.count_view(rec->id, 30);
    EXPECT_EQ(after->views, 2u);
    EXPECT_EQ(after->date_last_view, 30);
    // The count was saved, not just changed in the returned copy.
    EXPECT_EQ(s.get(rec->id)->views, 2u);
    EXPECT_FALSE(s.count_view("missing", 40));
}

TEST(BackendStorage, InvalidOrUnknownIdsFindNothing) {
    TempDir dir;
    backend::Storage s(dir.path() / "data");
    std::string error;
    ASSERT_TRUE(s.open(error));
    // A file outside the data directory that a path trick would reach.
    write_file(dir.path() / "secret.json", R"({"id":"secret"})");
    // The first id would lead to the file written above if it were joined to the metadata
    // directory's path without a check. "nothere" is valid and simply unknown.
    for (const char* id : {"../secret", "..", "", "nothere", "a/b"}) EXPECT_FALSE(s.get(id)) << id;
}

TEST(BackendStorage, OnlyCompleteUploadsAreVisible) {
    TempDir dir;
    backend::Storage s(dir.path());
    std::string error;
    ASSERT_TRUE(s.open(error));
    // Bytes without metadata (a crash between the two renames), metadata
    // that is cut short, and metadata naming another id.
    write_file(dir.path() / "files" / "orphan", "bytes");
    // The content is present, so the cut metadata alone must hide this upload.
    write_file(dir.path() / "files" / "cut", "bytes");
    write_file(dir.path() / "meta" / "cut.json", R"({"id":"cut","file_na)");
    write_file(dir.path() / "meta" / "other.json", R"({"id":"someone"})");
    for (const char* id : {"orphan", "cut", "other"}) EXPECT_FALSE(s.get(id)) << id;
}

TEST(BackendStorage, OpeningClearsLeftoverTemporaryFiles) {
    TempDir dir;
    // Made by hand before open, as a process that stopped in the middle of an upload would leave
    // it.
    fs::create_directories(dir.path() / "tmp");
    write_file(dir.path() / "tmp" / "half-written", "par");
    backend::Storage s(dir.path());
    std::string error;
    ASSERT_TRUE(s.open(error));
    EXPECT_TRUE(empty_dir(dir.path() / "tmp"));
}

TEST(BackendStorage, UnusableDirectoryIsReported) {
    TempDir dir;
    // A regular file stands where the data directory should be, so no subdirectory can be made in
    // it.
    write_file(dir.path() / "plain-file", "x");
    backend::Storage s(dir.path() / "plain-file");
    std::string error;
    EXPECT_FALSE(s.open(error));
    // The message has to name the path, so the user can see which setting is wrong.
    EXPECT_NE(error.find("plain-file"), std::string::npos) << error;
}

}  // namespace
