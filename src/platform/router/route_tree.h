#pragma once
// The routes of one method: a tree with one level per path segment.
//
// A node has static children (one per segment text), at most one ":name"
// child and at most one "*name" child. Matching prefers a static segment,
// then the parameter, then the catch-all, and backs up when a branch ends
// without a route, so "/u/new" and "/u/:id" can live side by side.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/request.h"
#include "platform/http/response_writer.h"
#include "platform/router/params.h"

namespace platform::router {

using Handle = std::function<void(http::ResponseWriter&, const http::Request&, const Params&)>;

class RouteTree {
public:
    RouteTree();
    ~RouteTree();
    RouteTree(RouteTree&&) noexcept;
    RouteTree& operator=(RouteTree&&) noexcept;

    // Throws std::invalid_argument for an invalid pattern or one that
    // conflicts with a route already added.
    void add(std::string_view pattern, Handle handle);

    // The handle of the route matching `path` exactly, with its parameters
    // appended to `params`; nullptr when none matches (params then unchanged).
    const Handle* match(std::string_view path, Params& params) const;
    bool matches(std::string_view path) const;

    // The path with one trailing "/" removed (or added) when that path has a
    // route.
    std::optional<std::string> trailing_slash_fix(std::string_view path) const;

    // A route for `path` with ASCII letters compared without regard to case,
    // and, when `fix_trailing_slash`, with one trailing "/" added or removed.
    // Gives the path as the route spells it: static segments as registered,
    // wildcard segments as `path` had them.
    std::optional<std::string> find_case_insensitive(std::string_view path, bool fix_trailing_slash) const;

    struct Node;  // defined in route_tree.cpp

private:
    std::unique_ptr<Node> root_;
};

}  // namespace platform::router
