/*
 * Serves the paste page, whose template gets no data; the execution result is dropped.
 */
#include "larkvault/webcontroller/page.h"
#include "larkvault/webcontroller/webcontroller.h"

namespace larkvault::webcontroller {

void ServePaste(ResponseWriter& w, const Request&, const Params&) { executePage(w, "paste", noData()); }

}  // namespace larkvault::webcontroller
