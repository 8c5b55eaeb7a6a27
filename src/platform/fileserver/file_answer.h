#pragma once
// Answering with an open regular file: Last-Modified, preconditions, media
// type, byte ranges, and the body sent from the file without copying.
#include <sys/stat.h>
#include <string_view>

#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace platform::fileserver {

// `name` gives the extension for the media type. `fd` stays owned by the
// caller.
void serve_content(http::ResponseWriter& w, const http::Request& req, int fd, const struct stat& st,
                   std::string_view name);

}  // namespace platform::fileserver
