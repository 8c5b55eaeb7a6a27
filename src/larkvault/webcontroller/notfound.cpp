#include "larkvault/larkapi/request.h"
#include "larkvault/log/log.h"
#include "larkvault/webcontroller/page.h"
#include "larkvault/webcontroller/webcontroller.h"
#include "platform/url/url.h"

namespace larkvault::webcontroller {

namespace {

// The request's URL in its usual text form: for an ordinary request the path
// (re-encoded where the given encoding is not a valid one), then "?" and the
// query; an absolute target with its scheme and host; a CONNECT authority as
// it was sent.
std::string requestURL(const Request& r) {
    if (r.target.empty() || r.target == "*") return r.target;
    if (r.target.front() != '/') {
        if (r.method == "CONNECT") return r.target;
        if (auto u = platform::url::parse(r.target)) return u.url->string();
        return r.request_uri();
    }
    platform::url::URL u;
    u.path = r.path;
    u.raw_path = r.raw_path;
    u.raw_query = r.raw_query;
    u.force_query = r.has_query && r.raw_query.empty();
    return u.string();
}

}  // namespace

std::optional<larkapi::FileInfo> recordOrNotFound(ResponseWriter& w, const Request& r, std::string_view id) {
    std::optional<larkapi::FileInfo> info;
    if (id != "." && id != "..") info = larkapi::GetFileInfo(id);
    if (info && !info->ID.empty()) return info;
    ServeNotFound(w, r);
    return std::nullopt;
}

void ServeNotFound(ResponseWriter& w, const Request& r) {
    log::Debug("Not Found: %s", requestURL(r));
    // A missing page is a failure: checkers, crawlers and caches must not
    // take it for the page. The type is still sniffed from the body.
    w.write_header(404);
    executePage(w, "error", noData());
}

}  // namespace larkvault::webcontroller
