/*
 * Checks the JSON writing and reading behind stored metadata and API answers. Strings are quoted,
 * flat objects are read into a map of strings, and a Record is turned into metadata and back.
 * Broken or out-of-range input has to be refused as a whole.
 */
#include "backend/json.h"

#include <gtest/gtest.h>

#include "backend/record.h"

namespace {

using backend::json::parse_flat_object;
using backend::json::quote;

TEST(BackendJson, QuotingEscapesWhatJsonAndHtmlNeed) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"abc", "\"abc\""},
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"a\nb\tc\x01", "\"a\\nb\\tc\\u0001\""},
        {"<script>&", "\"\\u003cscript\\u003e\\u0026\""},
        {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
        {"\xE2\x80\xAE"
         "txt",
         "\"\xE2\x80\xAE"
         "txt\""},  // right-to-left override is text, kept
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.in;
}

TEST(BackendJson, FlatObjectsAreRead) {
    std::map<std::string, std::string> m;
    ASSERT_TRUE(parse_flat_object(R"( {"a":"x\"y\u00e9\ud83d\ude00","n":-12,"b":true,"z":null} )", m));
    EXPECT_EQ(m["a"], "x\"y\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(m["n"], "-12");
    EXPECT_EQ(m["b"], "true");
    EXPECT_EQ(m["z"], "null");
    m.clear();
    EXPECT_TRUE(parse_flat_object("{}", m));
    EXPECT_TRUE(m.empty());
}

TEST(BackendJson, MalformedObjectsAreRefused) {
    for (const char* bad : {"", "[]", "{", "{\"a\":}", "{\"a\":\"x\"", "{\"a\":{\"b\":1}}", "{\"a\":[1]}", "{\"a\":1,}",
                            "{\"a\":1} x", "{a:1}", "{\"a\":\"\\q\"}", "{\"a\":\"line\nbreak\"}"}) {
        std::map<std::string, std::string> m;
        EXPECT_FALSE(parse_flat_object(bad, m)) << bad;
    }
}

TEST(BackendJson, MetadataRoundTrips) {
    backend::Record r;
    r.id = "Ab3_x-9";
    r.file_name =
        "\"quoted\" <b>&amp; \xE2\x80\xAE"
        "gnp.exe";
    r.mime_type = "image/png";
    r.description = "line one\nline two";
    r.date_upload = -5;
    r.date_last_view = 1767139200;
    r.days_valid = 65535;
    // The largest 64-bit unsigned value, which a detour through a signed integer or a double would
    // change.
    r.file_size = 18446744073709551615ull;
    r.views = 7;
    auto back = backend::parse_metadata(backend::metadata_json(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, r.id);
    EXPECT_EQ(back->file_name, r.file_name);
    EXPECT_EQ(back->mime_type, r.mime_type);
    EXPECT_EQ(back->description, r.description);
    EXPECT_EQ(back->date_upload, r.date_upload);
    EXPECT_EQ(back->date_last_view, r.date_last_view);
    EXPECT_EQ(back->days_valid, r.days_valid);
    EXPECT_EQ(back->file_size, r.file_size);
    EXPECT_EQ(back->views, r.views);
}

TEST(BackendJson, DamagedMetadataIsRefused) {
    // 65536 is one above the 65535 that round-trips, and a count may be neither negative nor
    // fractional. An object without an id or without its closing brace is refused too.
    for (const char* bad : {R"({"id":"a","days_valid":65536})", R"({"id":"a","views":-1})",
                            R"({"id":"a","file_size":1.5})", R"({"file_name":"no id"})", "{\"id\":\"a\""}) {
        EXPECT_FALSE(backend::parse_metadata(bad)) << bad;
    }
}

TEST(BackendJson, FileInfoHasEveryKeyInOrder) {
    backend::Record r;
    r.id = "abc";
    std::string j = backend::file_info_json(r, "/res/img/mime/file.png", "http://h/api/file/abc/thumbnail");
    // Compared as text, so a change in key order or spacing fails here even if the JSON means the
    // same.
    EXPECT_EQ(j, R"({"id":"abc","file_name":"","date_upload":0,"date_last_view":0,"days_valid":0,"file_size":0,)"
                 R"("views":0,"mime_type":"","description":"","mime_image":"/res/img/mime/file.png",)"
                 R"("thumbnail":"http://h/api/file/abc/thumbnail"})");
    std::string with = backend::file_info_json(r, "", "", true);
    // The first 22 characters reach up to the opening quote of the id, which shows that success
    // comes before the record's keys.
    EXPECT_EQ(with.substr(0, 22), R"({"success":true,"id":")");
}

}  // namespace
