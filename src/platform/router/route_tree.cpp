/*
 * Stores route patterns as a tree of path segments and looks paths up in it by recursive descent
 * with backtracking. add() has the pattern parsed into segments, then follows or creates one node
 * for each and puts the handle on the last. Lookups take one segment off the path per level: one
 * walk collects parameter values and yields the node, the other builds the path in the route's own
 * spelling. The slash corrections run these same walks again on a path with its final slash
 * toggled.
 */
#include "platform/router/route_tree.h"

#include <stdexcept>

#include "platform/http/headers.h"

namespace platform::router {

// A node may exist only as a step towards longer patterns, so `routed` decides whether a path may
// end here. Children are held by pointer and keep their address when `statics` grows, which keeps
// handle pointers given out by match() valid across later add() calls.
struct RouteTree::Node {
    std::string text;  // the segment of a static node, the name of a wildcard node
    std::vector<std::unique_ptr<Node>> statics;
    std::unique_ptr<Node> param;
    std::unique_ptr<Node> catch_all;
    std::string pattern;  // the pattern that made this node routed, or created this wildcard
    Handle handle;
    bool routed = false;
};

namespace {

struct Segment {
    enum Kind { Static, Param, CatchAll } kind;
    std::string_view text;  // the static text or the wildcard's name
};

[[noreturn]] void refuse(std::string_view pattern, std::string_view why) {
    throw std::invalid_argument("route pattern \"" + std::string(pattern) + "\": " + std::string(why));
}

// Splits and checks a pattern before the tree is touched, so that a refused
// pattern leaves no trace.
std::vector<Segment> parse_pattern(std::string_view pattern) {
    if (pattern.empty() || pattern[0] != '/') refuse(pattern, "must begin with '/'");
    std::vector<Segment> out;
    std::string_view rest = pattern.substr(1);
    for (;;) {
        size_t slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        bool last = slash == std::string_view::npos;
        // Only the first byte makes a wildcard: "a:b" is static text, while ":a:b" is refused
        // below.
        if (!seg.empty() && (seg[0] == ':' || seg[0] == '*')) {
            std::string_view name = seg.substr(1);
            if (name.empty()) refuse(pattern, "wildcard '" + std::string(seg) + "' needs a name");
            if (name.find_first_of(":*") != std::string_view::npos)
                refuse(pattern, "only one wildcard per segment is allowed ('" + std::string(seg) + "')");
            // The walks hand a catch-all the whole remaining path, so nothing placed after it
            // could be reached.
            if (seg[0] == '*' && !last)
                refuse(pattern, "catch-all '" + std::string(seg) + "' must be the last segment");
            out.push_back({seg[0] == ':' ? Segment::Param : Segment::CatchAll, name});
        } else {
            // Empty segments are kept as static text: "/a/" yields "a" and "", so its route sits
            // one level below that of "/a", and the two stay distinct.
            out.push_back({Segment::Static, seg});
        }
        if (last) break;
        rest = rest.substr(slash + 1);
    }
    return out;
}

}  // namespace

// These members are defined here because destroying a unique_ptr to Node needs the complete type,
// which the header only declares.
RouteTree::RouteTree() : root_(std::make_unique<Node>()) {}
RouteTree::~RouteTree() = default;
RouteTree::RouteTree(RouteTree&&) noexcept = default;
RouteTree& RouteTree::operator=(RouteTree&&) noexcept = default;

void RouteTree::add(std::string_view pattern, Handle handle) {
    std::vector<Segment> segments = parse_pattern(pattern);
    Node* n = root_.get();
    for (const Segment& s : segments) {
        if (s.kind == Segment::Static) {
            Node* next = nullptr;
            for (auto& c : n->statics)
                if (c->text == s.text) next = c.get();
            if (!next) {
                n->statics.push_back(std::make_unique<Node>());
                next = n->statics.back().get();
                next->text = s.text;
            }
            n = next;
            continue;
        }
        char sigil = s.kind == Segment::Param ? ':' : '*';
        std::unique_ptr<Node>& slot = s.kind == Segment::Param ? n->param : n->catch_all;
        // Two names for one position are refused: after "/u/:id", "/u/:name/x" throws. This can
        // only happen on a node that already existed, since everything below a newly created node
        // is new too, so a refusal here or at the end leaves no half-added branch.
        if (slot && slot->text != s.text)
            refuse(pattern, std::string("wildcard '") + sigil + std::string(s.text) + "' conflicts with '" + sigil +
                                slot->text + "' of \"" + slot->pattern + "\"");
        if (!slot) {
            slot = std::make_unique<Node>();
            slot->text = s.text;
            slot->pattern = pattern;
        }
        n = slot.get();
    }
    if (n->routed) refuse(pattern, "conflicts with the route \"" + n->pattern + "\" already registered");
    n->routed = true;
    n->pattern = pattern;
    n->handle = std::move(handle);
}

namespace {

using Node = RouteTree::Node;

// `rest` is what is left of the path after the segments that led to `n`:
// empty, or beginning with "/".
struct Split {
    std::string_view segment;  // the next segment, without its "/"
    std::string_view after;    // what follows it: empty or "/..."
};

// Needs a non-empty `rest`. The search starts at 1 to step over the leading slash: "/u//p" splits
// into "u" and "//p", which next splits into "" and "/p".
Split split(std::string_view rest) {
    size_t end = rest.find('/', 1);
    if (end == std::string_view::npos) return {rest.substr(1), {}};
    return {rest.substr(1, end - 1), rest.substr(end)};
}

// A parameter may be empty between two slashes ("/u//preview"), but not at the
// end of the path: "/u/" names the directory, not a file with an empty name.
bool param_takes(const Split& s) { return !(s.segment.empty() && s.after.empty()); }

// On failure `params` is as it was on entry, because each pushed value is popped before the next
// alternative is tried. With "/u/new" and "/u/:id/x", the path "/u/new/x" first enters "new",
// fails there, and then matches with id "new".
const Node* walk(const Node& n, std::string_view rest, Params& params) {
    if (rest.empty()) return n.routed ? &n : nullptr;
    Split s = split(rest);
    for (const auto& c : n.statics)
        if (c->text == s.segment)
            if (const Node* hit = walk(*c, s.after, params)) return hit;
    if (n.param && param_takes(s)) {
        params.push(n.param->text, s.segment);
        if (const Node* hit = walk(*n.param, s.after, params)) return hit;
        params.pop();
    }
    if (n.catch_all) {
        params.push(n.catch_all->text, rest);
        return n.catch_all.get();
    }
    return nullptr;
}

// Appends the route's spelling to `out` while descending, and cuts `out` back to `mark` when a
// branch fails, so a false result leaves it unchanged.
bool walk_case_insensitive(const Node& n, std::string_view rest, std::string& out) {
    if (rest.empty()) return n.routed;
    Split s = split(rest);
    size_t mark = out.size();
    auto try_static = [&](const Node& c) {
        out += '/';
        out += c.text;
        if (walk_case_insensitive(c, s.after, out)) return true;
        out.resize(mark);
        return false;
    };
    // The exact spelling first, so that of "/API" and "/api" the one asked for wins.
    for (const auto& c : n.statics)
        if (c->text == s.segment && try_static(*c)) return true;
    // Several children may differ only in case, so the loop goes on to the next when one leads
    // nowhere.
    for (const auto& c : n.statics)
        if (c->text != s.segment && http::iequals(c->text, s.segment) && try_static(*c)) return true;
    if (n.param && param_takes(s)) {
        out += '/';
        out += s.segment;
        if (walk_case_insensitive(*n.param, s.after, out)) return true;
        out.resize(mark);
    }
    if (n.catch_all) {
        out += rest;
        return true;
    }
    return false;
}

}  // namespace

// The returned pointer refers into the tree and is usable only while the tree lives.
const Handle* RouteTree::match(std::string_view path, Params& params) const {
    if (path.empty() || path[0] != '/') return nullptr;
    const Node* hit = walk(*root_, path, params);
    return hit ? &hit->handle : nullptr;
}

bool RouteTree::matches(std::string_view path) const {
    Params scratch;
    return match(path, scratch) != nullptr;
}

namespace {
// "/a/" becomes "/a" and "/a" becomes "/a/". The root is not stripped to an empty path but becomes
// "//".
std::string toggle_trailing_slash(std::string_view path) {
    if (path.size() > 1 && path.back() == '/') return std::string(path.substr(0, path.size() - 1));
    std::string p(path);
    p += '/';
    return p;
}
}  // namespace

std::optional<std::string> RouteTree::trailing_slash_fix(std::string_view path) const {
    std::string other = toggle_trailing_slash(path);
    if (matches(other)) return other;
    return std::nullopt;
}

std::optional<std::string> RouteTree::find_case_insensitive(std::string_view path, bool fix_trailing_slash) const {
    if (path.empty() || path[0] != '/') return std::nullopt;
    std::string out;
    out.reserve(path.size() + 1);
    // The path with its slash as given goes first, so a route differing only in case wins over one
    // that also needs the slash changed.
    if (walk_case_insensitive(*root_, path, out)) return out;
    if (!fix_trailing_slash) return std::nullopt;
    std::string other = toggle_trailing_slash(path);
    out.clear();
    if (walk_case_insensitive(*root_, other, out)) return out;
    return std::nullopt;
}

}  // namespace platform::router
