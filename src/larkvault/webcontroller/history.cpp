/*
 * Serves the history page, handing its template the API's base address, read from the
 * configuration on each request; a failure is logged.
 */
#include "larkvault/conf/config.h"
#include "larkvault/log/log.h"
#include "larkvault/webcontroller/page.h"
#include "larkvault/webcontroller/webcontroller.h"

namespace larkvault::webcontroller {

void ServeHistory(ResponseWriter& w, const Request&, const Params&) {
    std::string err = executePage(w, "history-cookies", historyData(conf::ApiURL()));
    if (!err.empty()) log::Error("Error executing template history: %s", err);
}

}  // namespace larkvault::webcontroller
