// The preview fragment of a file, chosen by its media type.
#include <string>
#include <string_view>

#include "larkvault/conf/config.h"
#include "larkvault/larkapi/request.h"
#include "larkvault/webcontroller/webcontroller.h"
#include "platform/text/html.h"
#include "platform/url/url.h"

namespace larkvault::webcontroller {

namespace {

// substr stops at the end of the text, so one shorter than the prefix simply compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The tail of a name from the last "." after the last "/", the dot included.
std::string_view extension(std::string_view name) {
    // The test comes before the decrement, so index 0 is still looked at and an empty name skips
    // the loop. "a.tar.mp3" gives ".mp3"; "dir.d/name" meets the slash first and gives nothing.
    for (size_t i = name.size(); i-- > 0;) {
        if (name[i] == '/') break;
        if (name[i] == '.') return name.substr(i);
    }
    return {};
}

// Fills each "%s" of `pattern` with the next value, HTML-escaped; "%%" is one "%".
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    auto next = values.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        // A "%" that ends the pattern, stands before some other character, or begins a "%s" after
        // the values have run out is copied as it is.
        if (pattern[i] == '%' && i + 1 < pattern.size()) {
            if (pattern[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (pattern[i + 1] == 's' && next != values.end()) {
                // The value goes straight to the output and is not scanned again, so a file name
                // that contains "%s" cannot take the place of a later value.
                out += platform::text::html_escape(*next++);
                ++i;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

}  // namespace

std::string FilePreview::Run(const larkapi::FileInfo& info) {
    // Keeps a pointer to the caller's record, not a copy: info must stay alive as long as the
    // fragment methods may be called. This and the two addresses are set before the type is looked
    // at, because those methods read them.
    FileInfo = &info;
    FileURL = conf::ApiURL() + "/file/" + larkapi::escapeSegment(info.ID);
    DownloadURL = FileURL + "/download";

    const std::string& t = info.MimeType;
    // Types are compared byte for byte, by prefix for the three media families and as a whole for
    // the rest. The extension counts only for application/octet-stream: there "song.mp3" gets the
    // audio player, while "song.MP3" falls through to the plain block.
    if (startsWith(t, "image")) return image();
    if (startsWith(t, "video")) return video();
    if (startsWith(t, "audio")) return audio();
    if (t == "application/ogg") return audio();
    if (t == "application/pdf" || t == "application/x-pdf") return pdf();
    if (t == "application/matroska" || t == "application/x-matroska") return video();
    if (t == "application/octet-stream") {
        std::string_view ext = extension(info.FileName);
        if (ext == ".mp3") return audio();
        if (ext == ".mp4") return video();
    }
    return def();
}

std::string FilePreview::image() const {
    return fill(
        "<div class=\"image-container\">\n"
        "<img id=\"displayImg\" src=\"%s\" class=\"pannable drop-shadow\"/>\n"
        "</div>\n"
        "<script src=\"/res/viewer-scripts/image.js\"></script>",
        {FileURL});
}

std::string FilePreview::audio() const {
    // "%%" is needed for the one "%" of the width, since the whole text goes through fill. The
    // values follow the order of the marks: first the name, then the address.
    return fill(
        "<div class=\"image-container\">\n"
        "<br/><br/>\n"
        "<img src=\"/res/img/mime/audio.png\" alt=\"Audio\"/>\n"
        "<br/>%s<br/><br/>\n"
        "<audio id=\"audioPlayer\" controls=\"controls\" autoplay=\"autoplay\" style=\"width:90%%;\">\n"
        "<source src=\"%s\" />\n"
        "</audio>\n"
        "</div>\n"
        "<script src=\"/res/viewer-scripts/audio.js\"></script>",
        {FileInfo->FileName, FileURL});
}

std::string FilePreview::video() const {
    return fill(
        "<div class=\"image-container\">\n"
        "<video id=\"videoPlayer\" autoplay=\"autoplay\" controls=\"controls\" class=\"center drop-shadow\">\n"
        "<source src=\"%s\"/>\n"
        "Your web browser does not support the HTML video tag.\n"
        "</video>\n"
        "</div>\n"
        "<script src=\"/res/viewer-scripts/video.js\"></script>",
        {FileURL});
}

std::string FilePreview::pdf() const {
    auto parsed = platform::url::parse(FileURL);
    // The address was built from the same base that just answered the
    // information request, so this cannot fail in practice; should it, the
    // plain block with the download link is still useful.
    if (!parsed) return def();
    // The viewer page gets the file's address in its own query. The "&" and quotes of the result
    // are escaped later, when frame puts it into the src attribute.
    return frame("/res/misc/pdf-viewer/web/viewer.html?file=" + parsed.url->string());
}

std::string FilePreview::frame(std::string_view address) const {
    return fill(
        "<iframe src=\"%s\" class=\"image-container\"\n"
        "seamless=\"seamless\" frameborder=\"0\" allowtransparency=\"true\">\n"
        "</iframe>",
        {address});
}

std::string FilePreview::def() const {
    // The fallback for types without a viewer. The name and type come from the record and are
    // escaped by fill like the addresses.
    return fill("%s<br/>%s<br/><a href=\"%s\"><img src=\"%s\" class=\"image\"></a>",
                {FileInfo->FileName, FileInfo->MimeType, DownloadURL, FileInfo->Thumbnail});
}

void ServeFilePreview(ResponseWriter& w, const Request& r, const Params& p) {
    std::string_view id = p.by_name("id");
    if (id == "demo") {
        ServeFilePreviewDemo(w);
        return;
    }
    auto info = recordOrNotFound(w, r, id);
    if (!info) return;
    FilePreview preview;
    w.write(preview.Run(*info));  // a client that has gone is no failure of ours
}

}  // namespace larkvault::webcontroller
