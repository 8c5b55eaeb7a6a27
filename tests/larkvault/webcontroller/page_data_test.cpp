// The data the pages get, as templates see it.
#include <gtest/gtest.h>

#include "larkvault/webcontroller/page.h"
#include "platform/template/set.h"

namespace {

using namespace platform::tmpl;

std::string render(std::string_view text, const Value& data) {
    Set set(Mode::Html);
    if (Error err = set.parse("p", text)) return err.message();
    StringWriter w;
    Error err = set.execute(w, "p", data);
    return err ? err.message() : w.out;
}

// Templates read the record by its field names; a page script gets it as
// the back-end wrote it, under the back-end's keys.
TEST(PageData, ScriptsSeeTheRecordUnderTheBackendKeys) {
    larkvault::larkapi::FileInfo info;
    info.ID = "k1";
    info.FileName = "a<b>.txt";
    info.DateUpload = 1;
    info.DateLastview = 2;
    info.DaysValid = 3;
    info.FileSize = 4;
    info.Views = 7;
    info.MimeType = "text/plain";
    const Value data = larkvault::webcontroller::fileData(info);
    EXPECT_EQ(render("{{.APIResponse.FileName}} {{.APIResponse.Views}}", data), "a&lt;b&gt;.txt 7");
    const std::string json =
        R"({"id":"k1","file_name":"a\u003cb\u003e.txt","date_upload":1,"date_last_view":2,"days_valid":3,)"
        R"("file_size":4,"views":7,"mime_type":"text/plain","description":"","mime_image":"","thumbnail":""})";
    EXPECT_EQ(render("<script>var r = {{.APIResponse}};</script>", data), "<script>var r = " + json + ";</script>");
    std::string attr;
    for (char c : json) attr += c == '"' ? std::string("&#34;") : std::string(1, c);
    EXPECT_EQ(render(R"~(<a onclick="f({{.APIResponse}})">)~", data), R"(<a onclick="f()" + attr + R"~()">)~");
}

// The viewer page tells the demonstration's map from a record by the data's
// own entry, never by looking at the record.
TEST(PageData, OnlyTheDemonstrationSaysItIsOne) {
    const std::string page = "{{if .Demo}}demo {{.APIResponse.id}}{{else}}file {{.APIResponse.ID}}{{end}}";
    larkvault::larkapi::FileInfo info;
    info.ID = "k1";
    EXPECT_EQ(render(page, larkvault::webcontroller::demoData()), "demo demo");
    EXPECT_EQ(render(page, larkvault::webcontroller::fileData(info)), "file k1");
}

}  // namespace
