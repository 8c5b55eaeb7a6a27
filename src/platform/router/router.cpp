#include "platform/router/router.h"

#include <algorithm>
#include <stdexcept>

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

}  // namespace platform::router
