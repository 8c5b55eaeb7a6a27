#include "backend/multipart.h"

#include <gtest/gtest.h>

namespace {

using backend::form_boundary;
using backend::FormPart;
using backend::parse_form;

TEST(BackendMultipart, BoundaryOfContentType) {
    EXPECT_EQ(form_boundary("multipart/form-data; boundary=----WebKitFormBoundaryAbc"), "----WebKitFormBoundaryAbc");
    EXPECT_EQ(form_boundary("Multipart/Form-Data; charset=utf-8; boundary=\"a b;c\""), "a b;c");
    EXPECT_EQ(form_boundary("multipart/form-data"), std::nullopt);
    EXPECT_EQ(form_boundary("multipart/form-data; boundary="), std::nullopt);
    EXPECT_EQ(form_boundary("text/plain; boundary=x"), std::nullopt);
    EXPECT_EQ(form_boundary("multipart/form-data; boundary=" + std::string(71, 'x')), std::nullopt);
}

TEST(BackendMultipart, BrowserFormWithFileAndFields) {
    // As a browser sends it: a preamble-free body, the file's bytes holding
    // CR LF and a near-boundary, and a name with an escaped quote.
    const std::string body =
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"description\"\r\n"
        "\r\n"
        "two\r\nlines\r\n"
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"file\"; filename=\"say %22hi%22;.txt\"\r\n"
        "Content-Type: text/plain\r\n"
        "\r\n"
        "line\r\n-XyZ not a boundary\r\n\r\n"
        "--XyZ--\r\n";
    std::vector<FormPart> parts;
    std::string error;
    ASSERT_TRUE(parse_form(body, "XyZ", parts, error)) << error;
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "description");
    EXPECT_FALSE(parts[0].filename);
    EXPECT_EQ(parts[0].body, "two\r\nlines");
    EXPECT_EQ(parts[1].name, "file");
    EXPECT_EQ(parts[1].filename, "say \"hi\";.txt");
    EXPECT_EQ(parts[1].content_type, "text/plain");
    EXPECT_EQ(parts[1].body, "line\r\n-XyZ not a boundary\r\n");
}

TEST(BackendMultipart, ExtendedFileNameWinsAndPreambleIsSkipped) {
    const std::string body =
        "preamble text\r\n--b\r\n"
        "content-disposition: form-data; name=file; filename=\"fallback.txt\"; filename*=UTF-8''caf%C3%A9.txt\r\n"
        "\r\n"
        "\r\n--b--";
    std::vector<FormPart> parts;
    std::string error;
    ASSERT_TRUE(parse_form(body, "b", parts, error)) << error;
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].filename, "caf\xC3\xA9.txt");
    EXPECT_EQ(parts[0].body, "");
}

TEST(BackendMultipart, MalformedBodiesAreRefused) {
    const char* bad[] = {
        "",                                                                 // nothing
        "no boundary here",                                                 // boundary missing
        "--b\r\nContent-Disposition: form-data; name=a\r\n\r\nunterminated",  // no closing delimiter
        "--b\r\nContent-Disposition: form-data; name=a\r\n",                // headers never end
        "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--",                // no disposition
        "--b\r\nContent-Disposition: attachment; name=a\r\n\r\nx\r\n--b--",  // not form-data
        "--b\r\nno colon\r\n\r\nx\r\n--b--",                                // broken header line
        "--bjunk\r\n",                                                      // junk after boundary
    };
    for (const char* body : bad) {
        std::vector<FormPart> parts;
        std::string error;
        EXPECT_FALSE(parse_form(body, "b", parts, error)) << body;
        EXPECT_FALSE(error.empty()) << body;
    }
}

}  // namespace
