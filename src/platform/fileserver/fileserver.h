#pragma once
// Static files over HTTP: a directory tree behind a route parameter, and
// single named files.
#include <string>
#include <string_view>

#include "platform/http/http_date.h"
#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace platform::fileserver {

// Serves the tree below `root`. The request path to answer is given by the
// caller (a route parameter such as "/css/a.css"), not taken from the
// request; redirects are relative to the URL the client asked for.
class DirServer {
public:
    explicit DirServer(std::string root);

    void serve(http::ResponseWriter& w, const http::Request& req, std::string_view file_path) const;

    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// Answers with the file named `path`, without redirects. A directory of that
// name is answered like a missing file.
void serve_file(http::ResponseWriter& w, const http::Request& req, const std::string& path);

}  // namespace platform::fileserver
