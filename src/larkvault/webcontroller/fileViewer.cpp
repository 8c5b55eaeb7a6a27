#include <utility>

#include "larkvault/larkapi/request.h"
#include "larkvault/log/log.h"
#include "larkvault/webcontroller/page.h"
#include "larkvault/webcontroller/webcontroller.h"

namespace larkvault::webcontroller {

void ServeFileViewer(ResponseWriter& w, const Request& r, const Params& p) {
    std::string_view id = p.by_name("id");
    if (id == "demo") {
        ServeFileViewerDemo(w);
        return;
    }
    auto info = recordOrNotFound(w, r, id);
    if (!info) return;
    std::string err = executePage(w, "file_viewer", fileData(std::move(*info)));
    if (!err.empty()) log::Error("Error executing template file_viewer: %s", err);
}

}  // namespace larkvault::webcontroller
