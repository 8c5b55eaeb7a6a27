// How a request finds its answer. The first rule that fits decides.
#include "platform/router/redirect.h"
#include "platform/router/router.h"

namespace platform::router {

void Router::serve(http::ResponseWriter& w, const http::Request& r) const {
    const std::string& path = r.path;  // percent-decoded; the query takes no part

    if (const RouteTree* routes = tree(r.method)) {
        // 1. A route of the method matches: run it.
        Params params;
        if (const Handle* h = routes->match(path, params)) {
            (*h)(w, r, params);
            return;
        }

        // 2. Near misses are redirected, except for CONNECT (its target is no
        // path) and for "/" (nothing to fix).
        if (r.method != "CONNECT" && path != "/") {
            // 2.1 Permanent for GET; 307 keeps the method and body of the others.
            int code = r.method == "GET" ? 301 : 307;

            // 2.2 One trailing "/" too many or too few.
            if (redirect_trailing_slash) {
                if (auto fixed = routes->trailing_slash_fix(path)) {
                    write_redirect(w, r, *fixed, code);
                    return;
                }
            }
            // 2.3 The cleaned path, letters in any case, one trailing "/"
            // added or removed.
            if (redirect_fixed_path) {
                if (auto fixed = routes->find_case_insensitive(clean_path(path), redirect_trailing_slash)) {
                    write_redirect(w, r, *fixed, code);
                    return;
                }
            }
            // 2.4 Nothing found: go on.
        }
    }

    if (r.method == "OPTIONS" && handle_options) {
        // 3. OPTIONS for a path that some method routes: the methods, and no body.
        std::string allow = allowed(path, r.method);
        if (!allow.empty()) {
            w.header().set("Allow", allow);
            return;
        }
    } else if (handle_method_not_allowed) {
        // 4. Another method routes the path: 405 with the methods that do.
        std::string allow = allowed(path, r.method);
        if (!allow.empty()) {
            w.header().set("Allow", allow);
            w.header().set("Content-Type", "text/plain; charset=utf-8");
            w.header().set("X-Content-Type-Options", "nosniff");
            w.write_header(405);
            w.write("Method Not Allowed\n");
            return;
        }
    }

    // 5. Nobody routes it.
    not_found(w, r);
}

}  // namespace platform::router
