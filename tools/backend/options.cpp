/*
 * Turns the command line into an Options and derives the addresses that depend on it.
 * parse_options() walks the arguments once, has parse_size() and parse_uint() check the numbers,
 * and stops at the first bad argument with a message. default_site_origins() and
 * default_public_url() read the finished Options, so they belong after it.
 */
#include "backend/options.h"

#include <charconv>
#include <limits>

namespace backend {

// A new option needs a line here and a branch in parse_options(), and an entry in kWithValue if it
// takes a value.
const char* const kUsage =
    "usage: larkvault-backend [options]\n"
    "  --address HOST      address to listen on (default 127.0.0.1)\n"
    "  --port N            port to listen on (default 8080)\n"
    "  --data DIR          where uploads are kept (default ./data)\n"
    "  --max-size SIZE     largest upload, bytes or with K, M, G (default 64M)\n"
    "  --base PATH         path the API lives under (default /api)\n"
    "  --public-url URL    the API's address as browsers reach it, for upload\n"
    "                      locations and thumbnails (default: http://ADDRESS:PORT<base>,\n"
    "                      or relative addresses when listening on all addresses)\n"
    "  --icons DIR         media-type icons for thumbnails (default res/static/res/img/mime)\n"
    "  --days-valid N      days reported as the keeping time of uploads (default 30)\n"
    "  --cors-origin O     a web UI origin allowed to call the API from scripts;\n"
    "                      repeatable; \"*\" for any (default: port 8081 on 127.0.0.1,\n"
    "                      localhost, [::1] and the listening address)\n"
    "  --delay MS          answer every request after MS milliseconds, as a distant\n"
    "                      back-end would; a waiting request holds no thread (default 0)\n"
    "  --quiet             no line per request\n"
    "  --help              this text\n";

// "64M" is read as 64 and shifted by 20 bits, giving 67108864. A suffix without digits is refused.
std::optional<std::uint64_t> parse_size(std::string_view t) {
    if (t.empty()) return std::nullopt;
    unsigned shift = 0;
    switch (t.back()) {
        case 'k':
        case 'K': shift = 10; break;
        case 'm':
        case 'M': shift = 20; break;
        case 'g':
        case 'G': shift = 30; break;
        default: break;
    }
    if (shift) t.remove_suffix(1);
    std::uint64_t v;
    // from_chars() skips no white space and takes no sign for unsigned types. It stops quietly at
    // the first other character, hence the check that it reached the end.
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc{} || p != t.data() + t.size()) return std::nullopt;
    // Tests before shifting, as the shift would silently drop high bits. With G the largest number
    // accepted is 17179869183.
    if (shift && v > (std::numeric_limits<std::uint64_t>::max() >> shift)) return std::nullopt;
    return v << shift;
}

namespace {

// These mean listening on all addresses, so none of them is one a browser could be sent to.
bool wildcard(std::string_view address) { return address.empty() || address == "0.0.0.0" || address == "::"; }

// An address as the host of a URL: IPv6 literals in brackets.
std::string url_host(std::string_view address) {
    // Without brackets the colons of an IPv6 address would run into the one before the port.
    if (address.find(':') != std::string_view::npos) return "[" + std::string(address) + "]";
    return std::string(address);
}

// The range comes from T: 65536 does not fit a 16-bit option and from_chars() reports it. `out` is
// written only on success.
template <typename T>
bool parse_uint(std::string_view t, T& out, T min) {
    T v;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc{} || p != t.data() + t.size() || v < min) return false;
    out = v;
    return true;
}

}  // namespace

std::vector<std::string> default_site_origins(const Options& o) {
    std::vector<std::string> out = {"http://127.0.0.1:8081", "http://localhost:8081", "http://[::1]:8081"};
    if (!wildcard(o.address)) {
        std::string own = "http://" + url_host(o.address) + ":8081";
        bool listed = false;
        for (const auto& x : out) listed = listed || x == own;
        if (!listed) out.push_back(own);
    }
    return out;
}

std::string default_public_url(const Options& o) {
    // An empty result stands for relative addresses.
    if (wildcard(o.address)) return {};
    return "http://" + url_host(o.address) + ":" + std::to_string(o.port) + o.base;
}

// Options not named keep the values `o` came with, and those read before an error remain set. A
// repeated option replaces its earlier value, except --cors-origin, which collects them.
bool parse_options(const std::vector<std::string>& args, Options& o, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        bool has_value = false;
        // Splits "--port=9000" at the first equals sign, so the value may contain more of them.
        // The rfind() from position 0 tests for the leading dashes.
        if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            has_value = true;
        }
        if (name == "--help" || name == "-h") {
            // Reading goes on after --help, so a bad argument further along is still an error.
            o.help = true;
            continue;
        }
        if (name == "--quiet") {
            o.quiet = true;
            continue;
        }
        static const char* const kWithValue[] = {"--address",    "--port",  "--data",       "--max-size",    "--base",
                                                 "--public-url", "--icons", "--days-valid", "--cors-origin", "--delay"};
        bool known = false;
        // Settled before a value is fetched, so that an unknown last argument is reported as
        // unknown and not as lacking a value.
        for (const char* k : kWithValue) known = known || name == k;
        if (!known) {
            error = "unknown option " + name;
            return false;
        }
        if (!has_value) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, even if it starts with dashes.
            value = args[++i];
        }
        bool ok = true;
        if (name == "--address")
            o.address = value;
        else if (name == "--port")
            ok = parse_uint<std::uint16_t>(value, o.port, 0);
        else if (name == "--data")
            ok = !(o.data_dir = value).empty();
        else if (name == "--max-size") {
            auto v = parse_size(value);
            ok = v.has_value();
            if (ok) o.max_size = *v;
        } else if (name == "--base") {
            // Trailing slashes are cut after the loop, so "/api/" ends as "/api" and "/" as the
            // empty base.
            ok = value.empty() || value.front() == '/';
            o.base = value;
        } else if (name == "--public-url")
            o.public_url = value;
        else if (name == "--icons")
            o.icon_dir = value;
        else if (name == "--days-valid")
            ok = parse_uint<std::uint16_t>(value, o.days_valid, 0);
        else if (name == "--cors-origin")
            o.cors_origins.push_back(value);
        else if (name == "--delay")
            ok = parse_uint<std::uint32_t>(value, o.delay_ms, 0);
        if (!ok) {
            error = "bad value for " + name + ": " + value;
            return false;
        }
    }
    while (!o.base.empty() && o.base.back() == '/') o.base.pop_back();
    return true;
}

}  // namespace backend
