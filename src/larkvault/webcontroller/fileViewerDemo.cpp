#include "larkvault/log/log.h"
#include "larkvault/webcontroller/page.h"
#include "larkvault/webcontroller/webcontroller.h"

namespace larkvault::webcontroller {

// The same page as a real file's, so its failure is logged the same way.
void ServeFileViewerDemo(ResponseWriter& w) {
    std::string err = executePage(w, "file_viewer", demoData());
    if (!err.empty()) log::Error("Error executing template file_viewer: %s", err);
}

}  // namespace larkvault::webcontroller
