#include "platform/router/router.h"

#include <algorithm>
#include <stdexcept>

#include "platform/router/redirect.h"

namespace platform::router {

void Router::handle(std::string_view method, std::string_view pattern, Handle h) {
    if (method.empty()) throw std::invalid_argument("route method must not be empty");
    if (!h) throw std::invalid_argument("route pattern \"" + std::string(pattern) + "\": handle must not be empty");
    auto it = std::lower_bound(trees_.begin(), trees_.end(), method,
                               [](const auto& entry, std::string_view m) { return entry.first < m; });
    if (it == trees_.end() || it->first != method) {
        // Adding to a fresh tree first keeps a refused pattern from leaving an
        // empty tree behind, which would count the method as having routes.
        RouteTree fresh;
        fresh.add(pattern, std::move(h));
        trees_.emplace(it, std::string(method), std::move(fresh));
        return;
    }
    it->second.add(pattern, std::move(h));
}

const RouteTree* Router::tree(std::string_view method) const {
    for (const auto& [m, t] : trees_)
        if (m == method) return &t;
    return nullptr;
}

std::string Router::allowed(std::string_view path, std::string_view method) const {
    std::string allow;
    for (const auto& [m, t] : trees_) {
        if (m == "OPTIONS") continue;
        // "*" asks about the server as a whole: every method with routes counts.
        if (path != "*" && (m == method || !t.matches(path))) continue;
        if (!allow.empty()) allow += ", ";
        allow += m;
    }
    if (!allow.empty()) allow += ", OPTIONS";
    return allow;
}

void Router::not_found(http::ResponseWriter& w, const http::Request& r) const {
    if (not_found_) {
        not_found_(w, r);
        return;
    }
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.header().set("X-Content-Type-Options", "nosniff");
    w.write_header(404);
    w.write("404 page not found\n");
}

// How a request finds its answer. The first rule that fits decides.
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
