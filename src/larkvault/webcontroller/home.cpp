/*
 * Serves the home page, whose template gets no data; the execution result is dropped.
 */
#include "larkvault/webcontroller/page.h"
#include "larkvault/webcontroller/webcontroller.h"

namespace larkvault::webcontroller {

void ServeHome(ResponseWriter& w, const Request&, const Params&) { executePage(w, "home", noData()); }

}  // namespace larkvault::webcontroller
