// Choosing and writing the preview fragment of a file.
#include <gtest/gtest.h>

#include "larkvault/larkapi/request.h"
#include "larkvault/webcontroller/webcontroller.h"
#include "site_fixture.h"

using larkvault::larkapi::FileInfo;
using larkvault::webcontroller::FilePreview;

namespace {

// The fixed thumbnail gives the default block a known image address to show. The record's other
// fields keep their defaults.
FileInfo file(std::string id, std::string name, std::string type) {
    FileInfo f;
    f.ID = std::move(id);
    f.FileName = std::move(name);
    f.MimeType = std::move(type);
    f.Thumbnail = "/thumb.png";
    return f;
}

// Names the fragment by the first marker it holds. Images are recognised by their id and not by a
// bare img tag, because the audio fragment and the default block contain img tags too. A fragment
// with none of the four markers, even an empty one, counts as "def".
std::string kind(const std::string& fragment) {
    if (fragment.find("id=\"displayImg\"") != std::string::npos) return "image";
    if (fragment.find("<audio") != std::string::npos) return "audio";
    if (fragment.find("<video") != std::string::npos) return "video";
    if (fragment.find("<iframe") != std::string::npos) return "pdf";
    return "def";
}

}  // namespace

// The rows pin down the edges of the choice. "image" is matched as a bare prefix, so "imagex" is
// an image, and the match is case-sensitive, so "Image/png" is not. With application/octet-stream
// the end of the name decides instead: "a.b.mp3" is audio, while "song.MP3" and "dir.mp3/name"
// fall to the default block. An ogg file is audio by its media type but not by its name.
TEST(FilePreview, MediaTypeAndNamePickTheFragment) {
    struct Case {
        const char* type;
        const char* name;
        const char* want;
    } cases[] = {
        {"image/png", "a.png", "image"},
        {"image", "a", "image"},
        {"imagex", "a", "image"},
        {"image/svg+xml", "a.svg", "image"},
        {"Image/png", "a.png", "def"},
        {"video/mp4", "a.mp4", "video"},
        {"audio/mpeg", "a.mp3", "audio"},
        {"application/ogg", "a.ogg", "audio"},
        {"application/pdf", "a.pdf", "pdf"},
        {"application/x-pdf", "a.pdf", "pdf"},
        {"application/matroska", "a.mkv", "video"},
        {"application/x-matroska", "a.mkv", "video"},
        {"application/octet-stream", "song.mp3", "audio"},
        {"application/octet-stream", "a.b.mp3", "audio"},
        {"application/octet-stream", "film.mp4", "video"},
        {"application/octet-stream", ".mp4", "video"},
        {"application/octet-stream", "song.MP3", "def"},
        {"application/octet-stream", "song.ogg", "def"},
        {"application/octet-stream", "dir.mp3/name", "def"},
        {"text/plain", "a.txt", "def"},
        {"application/zip", "a.zip", "def"},
        {"", "", "def"},
    };
    for (const auto& c : cases) {
        FileInfo f = file("abc", c.name, c.type);
        // A new object for each case, since Run leaves its addresses in the object's fields.
        FilePreview p;
        EXPECT_EQ(kind(p.Run(f)), c.want) << c.type << " " << c.name;
    }
}

// Compares whole fragments byte for byte, so a change in markup, line breaks or attribute order
// fails here. Two escapings are checked side by side: text is escaped for HTML, while the id is
// escaped as a path segment, so "a b" becomes a%20b and "a&b" becomes a%26b.
TEST(FilePreview, FragmentsAreExactAndEveryValueEscaped) {
    const std::string base = site::apiURL() + "/file/";
    // Holds the five characters that HTML escaping must replace, with plain letters between them
    // so that a lost or doubled character shows up.
    const std::string nasty = "a&b<c>d\"e'f";
    struct Case {
        const char* type;
        std::string id;
        std::string name;
        std::string want;
    } cases[] = {
        {"image/png", "abc", "x.png",
         "<div class=\"image-container\">\n<img id=\"displayImg\" src=\"" + base +
             "abc\" class=\"pannable drop-shadow\"/>\n</div>\n<script src=\"/res/viewer-scripts/image.js\"></script>"},
        {"audio/mpeg", "a b", nasty,
         "<div class=\"image-container\">\n<br/><br/>\n<img src=\"/res/img/mime/audio.png\" alt=\"Audio\"/>\n"
         "<br/>a&amp;b&lt;c&gt;d&#34;e&#39;f<br/><br/>\n"
         "<audio id=\"audioPlayer\" controls=\"controls\" autoplay=\"autoplay\" style=\"width:90%;\">\n"
         "<source src=\"" +
             base + "a%20b\" />\n</audio>\n</div>\n<script src=\"/res/viewer-scripts/audio.js\"></script>"},
        {"video/mp4", "v", "v.mp4",
         "<div class=\"image-container\">\n<video id=\"videoPlayer\" autoplay=\"autoplay\" controls=\"controls\" "
         "class=\"center drop-shadow\">\n<source src=\"" +
             base +
             "v\"/>\nYour web browser does not support the HTML video tag.\n</video>\n</div>\n"
             "<script src=\"/res/viewer-scripts/video.js\"></script>"},
        {"application/pdf", "abc", "d.pdf",
         "<iframe src=\"/res/misc/pdf-viewer/web/viewer.html?file=" + base +
             "abc\" class=\"image-container\"\nseamless=\"seamless\" frameborder=\"0\" allowtransparency=\"true\">\n"
             "</iframe>"},
        {"text/plain", "a&b", nasty,
         "a&amp;b&lt;c&gt;d&#34;e&#39;f<br/>text/plain<br/><a href=\"" + base +
             "a%26b/download\"><img src=\"/thumb.png\" class=\"image\"></a>"},
    };
    for (const auto& c : cases) {
        FileInfo f = file(c.id, c.name, c.type);
        FilePreview p;
        EXPECT_EQ(p.Run(f), c.want) << c.type;
        // FileURL and DownloadURL can be checked only after Run, which is the first call to see
        // the file's id.
        EXPECT_EQ(p.FileURL, base + larkvault::larkapi::escapeSegment(c.id));
        EXPECT_EQ(p.DownloadURL, p.FileURL + "/download");
    }
}

// With every field empty the markup around the values stays: both line breaks are written, the
// image source is empty, and the empty id leaves two slashes in a row in "/file//download".
TEST(FilePreview, AnEmptyRecordStillGetsTheDefaultBlock) {
    FileInfo f;
    FilePreview p;
    EXPECT_EQ(p.Run(f),
              "<br/><br/><a href=\"" + site::apiURL() + "/file//download\"><img src=\"\" class=\"image\"></a>");
}
