/*
 * Checks how a file extension is cut from a path and mapped to a media type. A MediaTypes object
 * starts with built-in entries, and each load_file call lays a host file over them, so the order
 * of calls decides which type wins. The fixture gives each test its own temporary directory for
 * such files.
 */
#include "platform/fileserver/media_types.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using platform::fileserver::extension_of;
using platform::fileserver::MediaTypes;

class MediaTypesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/lv-mime-XXXXXX";
        // mkdtemp replaces the X characters in the array itself, so tmpl has to be writable and is
        // copied into dir_ only afterwards.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& text) {
        std::string p = dir_ + "/" + name;
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // file before the path is returned to load_file.
        std::ofstream(p) << text;
        return p;
    }

    std::string dir_;
};

TEST_F(MediaTypesTest, BuiltinTable) {
    MediaTypes t;
    const std::pair<const char*, const char*> cases[] = {
        {".css", "text/css; charset=utf-8"},   {".gif", "image/gif"},  {".htm", "text/html; charset=utf-8"},
        {".html", "text/html; charset=utf-8"}, {".jpg", "image/jpeg"}, {".js", "application/x-javascript"},
        {".pdf", "application/pdf"},           {".png", "image/png"},  {".svg", "image/svg+xml"},
        {".xml", "text/xml; charset=utf-8"},   {".PNG", "image/png"},  // lower case is tried second
        {".Css", "text/css; charset=utf-8"},
    };
    for (auto [ext, type] : cases) EXPECT_EQ(t.by_extension(ext), type) << ext;
    // An unknown or empty extension gives no value, and no default type is put in its place.
    EXPECT_EQ(t.by_extension(".unknown"), std::nullopt);
    EXPECT_EQ(t.by_extension(""), std::nullopt);
}

TEST_F(MediaTypesTest, HostFilesLaidOverInOrder) {
    MediaTypes t;
    t.load_file(write("first",
                      "# comment line\n"
                      "text/javascript\t\tjs mjs\n"
                      "application/x-one  one two # two is not a comment, three is\n"
                      "image/x-lonely\n"
                      "application/x-caps  CAPS\n"));
    t.load_file(write("second", "application/x-two two\n"));
    // A file that is not there must leave the earlier entries as they were, which the checks below
    // rely on.
    t.load_file(dir_ + "/missing");

    // The host file replaces the built-in type for .js. It names no charset, so the text type
    // gains "; charset=utf-8".
    EXPECT_EQ(t.by_extension(".js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(t.by_extension(".mjs"), "text/javascript; charset=utf-8");
    EXPECT_EQ(t.by_extension(".one"), "application/x-one");
    // The first file gave "two" to application/x-one; the second was loaded later and takes it
    // over.
    EXPECT_EQ(t.by_extension(".two"), "application/x-two");
    EXPECT_EQ(t.by_extension(".is"), std::nullopt);
    EXPECT_EQ(t.by_extension(".png"), "image/png");  // built-in entries stay unless replaced
    // As written first, then lower-cased: ".CAPS" and ".caps" both find it.
    EXPECT_EQ(t.by_extension(".CAPS"), "application/x-caps");
    EXPECT_EQ(t.by_extension(".caps"), "application/x-caps");
    EXPECT_EQ(t.by_extension(".Caps"), "application/x-caps");
}

TEST_F(MediaTypesTest, ExistingCharsetKept) {
    MediaTypes t;
    // The type already names a charset, so none is appended and its spelling, without a space
    // after the semicolon, is kept.
    t.load_file(write("charset", "text/x-custom;charset=latin1  cst\n"));
    EXPECT_EQ(t.by_extension(".cst"), "text/x-custom;charset=latin1");
}

TEST(ExtensionOf, Table) {
    // The extension runs from the last dot of the last path element. A dot in a directory name
    // does not count, as in "/x.d/readme", while a name that is only a dot and letters is all
    // extension.
    const std::pair<const char*, const char*> cases[] = {
        {"a.css", ".css"},      {"/x/y.tar.gz", ".gz"}, {"/x.d/readme", ""},
        {".hidden", ".hidden"}, {"file.", "."},         {"", ""},
    };
    for (auto [path, ext] : cases) EXPECT_EQ(extension_of(path), ext) << path;
}

}  // namespace
