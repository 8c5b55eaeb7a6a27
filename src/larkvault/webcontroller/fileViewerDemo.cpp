/*
 * Serves the viewer page with the shared demonstration record, without asking the back-end.
 */
#include "larkvault/webcontroller/page.h"
#include "larkvault/webcontroller/webcontroller.h"

namespace larkvault::webcontroller {

void ServeFileViewerDemo(ResponseWriter& w) { executePage(w, "file_viewer", demoData()); }

}  // namespace larkvault::webcontroller
