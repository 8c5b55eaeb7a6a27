#include "larkvault/log/log.h"
#include "larkvault/webcontroller/page.h"
#include "larkvault/webcontroller/webcontroller.h"

namespace larkvault::webcontroller {

void ServeNotFound(ResponseWriter& w, const Request& r) {
    log::Debug("Not Found: %s", r.request_uri());
    executePage(w, "error", noData());
}

}  // namespace larkvault::webcontroller
