#pragma once
// The HTML listing of an open directory.
#include <sys/stat.h>

#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace platform::fileserver {

// 304 when If-Modified-Since still holds; otherwise Last-Modified and the
// entries sorted by name, byte by byte, as links. `fd` stays owned by the
// caller.
void serve_listing(http::ResponseWriter& w, const http::Request& req, int fd, const struct stat& st);

}  // namespace platform::fileserver
