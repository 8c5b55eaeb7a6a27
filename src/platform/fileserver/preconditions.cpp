/*
 * Decides from the conditional headers whether a request goes on, fails or is answered as not
 * modified, and whether its Range still counts. The files have no entity tags, so of the tag lists
 * only "*" can match and the rest rests on whole-second modification times. check_preconditions
 * asks the small header checks in a fixed order, where a tag header takes the place of its date
 * counterpart; directory listings use the If-Modified-Since check alone.
 */
#include "platform/fileserver/preconditions.h"

#include <optional>

#include "platform/http/http_date.h"
#include "platform/text/ascii.h"

namespace platform::fileserver {
namespace {

// The value none means the header is absent, unreadable or does not apply, so the next check
// decides; yes and no tell whether its condition holds.
enum class Cond { none, yes, no };

std::string_view trim_left(std::string_view s) { return text::trim_left(s, " \t\r\n"); }

// Reads one entity tag (strong or weak) from the front of `s`. Gives the
// empty text when `s` does not start with one.
std::string_view scan_etag(std::string_view s, std::string_view& rest) {
    s = trim_left(s);
    std::size_t start = s.substr(0, 2) == "W/" ? 2 : 0;
    // Room for two quotes is needed. start is 2 only when "W/" was found, so the subtraction
    // cannot wrap.
    if (s.size() - start < 2 || s[start] != '"') return {};
    for (std::size_t i = start + 1; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"') {
            rest = s.substr(i + 1);
            return s.substr(0, i + 1);
        }
        if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return {};
    }
    return {};
}

// Whether a list of entity tags holds "*". Other tags never match: there is
// no entity tag to compare them with.
bool list_has_star(std::string_view list) {
    // Each round consumes a comma or a tag, so the loop ends. In "\"a\", *" it passes the tag and
    // the comma, then finds the star; malformed text ends the search with false.
    while (true) {
        list = trim_left(list);
        if (list.empty()) return false;
        if (list[0] == ',') {
            list.remove_prefix(1);
            continue;
        }
        if (list[0] == '*') return true;
        std::string_view rest;
        if (scan_etag(list, rest).empty()) return false;
        list = rest;
    }
}

bool get_or_head(const http::Request& req) { return req.method == "GET" || req.method == "HEAD"; }

Cond if_match(const http::Request& req) {
    auto v = req.headers.value("If-Match");
    if (v.empty()) return Cond::none;
    return list_has_star(v) ? Cond::yes : Cond::no;
}

Cond if_unmodified_since(const http::Request& req, ModTime modtime) {
    auto v = req.headers.value("If-Unmodified-Since");
    if (v.empty() || modtime.unknown()) return Cond::none;
    auto t = http::parse_http_date(v);
    if (!t) return Cond::none;
    // HTTP dates carry whole seconds, so the nanoseconds are left out: a file changed at second
    // 100.9 still satisfies a header naming second 100.
    return modtime.seconds <= *t ? Cond::yes : Cond::no;
}

Cond if_none_match(const http::Request& req) {
    auto v = req.headers.value("If-None-Match");
    if (v.empty()) return Cond::none;
    // The reverse of If-Match: "*" asks that nothing exists here, which an existing file
    // contradicts.
    return list_has_star(v) ? Cond::no : Cond::yes;
}

Cond if_modified_since(const http::Request& req, ModTime modtime) {
    if (!get_or_head(req)) return Cond::none;
    auto v = req.headers.value("If-Modified-Since");
    if (v.empty() || modtime.unknown()) return Cond::none;
    auto t = http::parse_http_date(v);
    if (!t) return Cond::none;
    return modtime.seconds <= *t ? Cond::no : Cond::yes;
}

// If-Range holds an entity tag or a date; with no entity tag of our own only
// an exactly matching date keeps the range.
bool if_range_holds(const http::Request& req, ModTime modtime) {
    if (!get_or_head(req)) return true;
    auto v = req.headers.value("If-Range");
    if (v.empty()) return true;
    std::string_view rest;
    // A tag can never match, so the range is dropped and the whole file is sent.
    if (!scan_etag(v, rest).empty()) return false;
    auto t = http::parse_http_date(v);
    return t && *t == modtime.seconds;
}

}  // namespace

PreconditionResult check_preconditions(const http::Request& req, ModTime modtime) {
    PreconditionResult out;
    Cond c = if_match(req);
    // The date is consulted only when If-Match is absent.
    if (c == Cond::none) c = if_unmodified_since(req, modtime);
    if (c == Cond::no) {
        out.outcome = Precondition::failed;
        return out;
    }
    switch (if_none_match(req)) {
        // For GET and HEAD the client's copy is still good; other methods must not go ahead.
        case Cond::no: out.outcome = get_or_head(req) ? Precondition::not_modified : Precondition::failed; return out;
        case Cond::none:
            // Asked only without If-None-Match; when that header is present and holds, the date is
            // ignored.
            if (if_modified_since(req, modtime) == Cond::no) {
                out.outcome = Precondition::not_modified;
                return out;
            }
            break;
        case Cond::yes: break;
    }
    auto range = req.headers.value("Range");
    // If the range is withheld, out.range keeps its initial value and the answer is the full file.
    if (!range.empty() && if_range_holds(req, modtime)) out.range = range;
    return out;
}

bool not_modified_since(const http::Request& req, ModTime modtime) {
    return if_modified_since(req, modtime) == Cond::no;
}

}  // namespace platform::fileserver
