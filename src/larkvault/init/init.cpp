/*
 * Prepares the process-wide services and then fills the router with the web UI's handlers. The
 * order matters: the start line needs the logger, and the resource directory is taken from the
 * configuration once that has been initialised.
 */
#include "larkvault/init/init.h"

#include <unistd.h>
#include <memory>
#include <string>

#include "larkvault/conf/config.h"
#include "larkvault/log/log.h"
#include "larkvault/webcontroller/templates/parse.h"
#include "larkvault/webcontroller/webcontroller.h"
#include "platform/fileserver/fileserver.h"

namespace larkvault::init {

namespace wc = larkvault::webcontroller;

void Init(platform::router::Router& r, std::string_view prefix) {
    log::Init();
    log::Info("Starting web UI server (PID %v)", static_cast<long long>(::getpid()));
    conf::Init();
    wc::templates::ParseTemplates();

    // The resource directory is fixed for the life of the process.
    auto resources = std::make_shared<platform::fileserver::DirServer>(conf::StaticResourceDir() + "/res");
    // An owned string, because a string_view cannot be joined to a literal with +.
    const std::string pre(prefix);
    // The handler captures the shared pointer by value, which keeps the directory server alive
    // after Init returns.
    r.get(pre + "/res/*filepath",
          [resources](platform::http::ResponseWriter& w, const platform::http::Request& req,
                      const platform::router::Params& p) { resources->serve(w, req, p.by_name("filepath")); });
    r.get(pre + "/", wc::ServeHome);
    r.get(pre + "/favicon.ico", wc::ServeFavicon);
    r.get(pre + "/api", wc::ServeAPIDoc);
    r.get(pre + "/history", wc::ServeHistory);
    r.get(pre + "/u/:id", wc::ServeFileViewer);
    r.get(pre + "/u/:id/preview", wc::ServeFilePreview);
    r.get(pre + "/t", wc::ServePaste);
    // The fallback takes no prefix, so it is set for the router as a whole.
    r.set_not_found(wc::ServeNotFound);
}

}  // namespace larkvault::init
