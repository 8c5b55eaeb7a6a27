#include "platform/url/url.h"

#include "platform/url/chars.h"

namespace platform::url {

namespace {

// True when every byte of `s` may stand in `part` as written: escapes, the
// sub-delimiters and brackets, and what the part holds unescaped.
bool valid_encoded(std::string_view s, Part part) {
    for (unsigned char c : s) {
        if (detail::is_sub_delim(c) || detail::is_one_of(c, ":@[]%")) continue;
        if (should_escape(c, part)) return false;
    }
    return true;
}

// The given spelling when it is valid and decodes to the text.
bool raw_fits(const std::string& decoded, const std::string& raw, Part part) {
    if (raw.empty() || !valid_encoded(raw, part)) return false;
    Unescaped u = unescape(raw, part);
    return u && *u.text == decoded;
}

}  // namespace

std::string Userinfo::string() const {
    std::string s = escape(username, Part::UserPassword);
    if (has_password) {
        s += ':';
        s += escape(password, Part::UserPassword);
    }
    return s;
}

std::string URL::escaped_path() const {
    if (raw_fits(path, raw_path, Part::Path)) return raw_path;
    if (path == "*") return "*";
    return escape(path, Part::Path);
}

std::string URL::escaped_fragment() const {
    if (raw_fits(fragment, raw_fragment, Part::Fragment)) return raw_fragment;
    return escape(fragment, Part::Fragment);
}

std::string URL::string() const {
    std::string out;
    if (!scheme.empty()) {
        out += scheme;
        out += ':';
    }
    if (!opaque.empty()) {
        out += opaque;
    } else {
        if ((!scheme.empty() || !host.empty() || user) && !(omit_host && host.empty() && !user)) {
            if (!host.empty() || !path.empty() || user) out += "//";
            if (user) {
                out += user->string();
                out += '@';
            }
            out += escape(host, Part::Host);
        }
        std::string p = escaped_path();
        if (!p.empty() && p[0] != '/' && !host.empty()) out += '/';
        // A first segment with ":" would read as a scheme.
        if (out.empty() && p.substr(0, p.find('/')).find(':') != std::string::npos) out += "./";
        out += p;
    }
    if (force_query || !raw_query.empty()) {
        out += '?';
        out += raw_query;
    }
    if (!fragment.empty()) {
        out += '#';
        out += escaped_fragment();
    }
    return out;
}

}  // namespace platform::url
