#include "larkvault/conf/config.h"
#include "larkvault/webcontroller/webcontroller.h"
#include "platform/fileserver/fileserver.h"

namespace larkvault::webcontroller {

// The icon's name is formed afresh per request from the setting. A directory
// of that name is answered like a missing file (the single-file answer never
// lists directories).
void ServeFavicon(ResponseWriter& w, const Request& r, const Params&) {
    platform::fileserver::serve_file(w, r, conf::StaticResourceDir() + "/favicon.ico");
}

}  // namespace larkvault::webcontroller
