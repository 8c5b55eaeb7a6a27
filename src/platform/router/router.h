#pragma once
// A path router: routes per method with ":name" and "*name" wildcards, and
// answers for the near misses (trailing-slash and fixed-path redirects, 405
// with "Allow", automatic OPTIONS, a not-found handler).
//
// Routes are added during set-up; serve() only reads, so once set-up is over
// any number of threads may serve at once without locks.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/handler.h"
#include "platform/router/clean_path.h"
#include "platform/router/params.h"
#include "platform/router/route_tree.h"

namespace platform::router {

class Router {
public:
    // A path without a route that has one with a trailing "/" added or
    // removed is redirected there.
    bool redirect_trailing_slash = true;
    // A path still without a route is cleaned and looked up again without
    // regard to letter case; a hit is redirected there.
    bool redirect_fixed_path = true;
    // A method without a route for a path that another method routes gets 405.
    bool handle_method_not_allowed = true;
    // OPTIONS for a path that some method routes gets 200 with "Allow".
    bool handle_options = true;

    // Pattern: begins with "/"; a segment ":name" matches one path segment, a
    // last segment "*name" the rest of the path from the "/" before it.
    // Throws std::invalid_argument for an invalid or conflicting pattern.
    void handle(std::string_view method, std::string_view pattern, Handle h);
    void get(std::string_view pattern, Handle h) { handle("GET", pattern, std::move(h)); }

    // Runs for every request no rule answers. Default: 404 "404 page not found".
    void set_not_found(http::Handler h) { not_found_ = std::move(h); }

    void serve(http::ResponseWriter& w, const http::Request& r) const;

    // A handler that serves through this router, which must outlive it.
    http::Handler handler() const {
        return [this](http::ResponseWriter& w, const http::Request& r) { serve(w, r); };
    }

    // The "Allow" value for `path` as a request of `method` would get it; empty
    // when no method qualifies.
    std::string allowed(std::string_view path, std::string_view method) const;

private:
    const RouteTree* tree(std::string_view method) const;
    void not_found(http::ResponseWriter& w, const http::Request& r) const;

    std::vector<std::pair<std::string, RouteTree>> trees_;  // sorted by method
    http::Handler not_found_;
};

}  // namespace platform::router
