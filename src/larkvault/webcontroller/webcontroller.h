#pragma once
// The route handlers of the web UI: pages, previews and the site icon.
#include <optional>
#include <string>
#include <string_view>

#include "larkvault/larkapi/fileInfo.h"
#include "platform/http/request.h"
#include "platform/http/response_writer.h"
#include "platform/router/router.h"

namespace larkvault::webcontroller {

using platform::http::Request;
using platform::http::ResponseWriter;
using platform::router::Params;

void ServeHome(ResponseWriter& w, const Request& r, const Params& p);
void ServePaste(ResponseWriter& w, const Request& r, const Params& p);
void ServeHistory(ResponseWriter& w, const Request& r, const Params& p);
void ServeAPIDoc(ResponseWriter& w, const Request& r, const Params& p);
void ServeFileViewer(ResponseWriter& w, const Request& r, const Params& p);
void ServeFileViewerDemo(ResponseWriter& w);
void ServeFilePreview(ResponseWriter& w, const Request& r, const Params& p);
void ServeFilePreviewDemo(ResponseWriter& w);
void ServeFavicon(ResponseWriter& w, const Request& r, const Params& p);
void ServeNotFound(ResponseWriter& w, const Request& r);

// The back-end's record of the file `id`, or nothing once the not-found page
// has gone out: for "." and ".." (written into the back-end's path, they
// would be taken as path steps by anything that normalises it on the way, so
// no file has them), for a request that failed, and for a record without an
// identifier (the back-end's answer for an unknown one, which has no address).
std::optional<larkapi::FileInfo> recordOrNotFound(ResponseWriter& w, const Request& r, std::string_view id);

// The preview of one file: its addresses at the back-end and the fragment
// chosen by its media type.
class FilePreview {
public:
    const larkapi::FileInfo* FileInfo = nullptr;
    std::string FileURL;
    std::string DownloadURL;

    // Fills the record from `info` (which must outlive it) and returns the fragment.
    std::string Run(const larkapi::FileInfo& info);

    std::string image() const;
    std::string audio() const;
    std::string video() const;
    std::string pdf() const;
    std::string def() const;
    std::string frame(std::string_view address) const;
};

}  // namespace larkvault::webcontroller
