/*
 * Answers a request with the API documentation page, which takes no data; a failure while the page
 * executes is logged, not reported to the client.
 */
#include "larkvault/log/log.h"
#include "larkvault/webcontroller/page.h"
#include "larkvault/webcontroller/webcontroller.h"

namespace larkvault::webcontroller {

void ServeAPIDoc(ResponseWriter& w, const Request&, const Params&) {
    std::string err = executePage(w, "apidoc", noData());
    if (!err.empty()) log::Error("Error executing template apidoc: %s", err);
}

}  // namespace larkvault::webcontroller
