// Path cleaning, the router's and the file server's: whatever the path, the
// result is rooted, has no empty, "." or ".." segment, and cleaning it again
// changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/fileserver/url_path.h"
#include "platform/router/clean_path.h"

namespace {

bool has_dot_segment_or_double_slash(std::string_view p) {
    std::size_t i = 1;
    while (i <= p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        const std::string_view seg = p.substr(i, j - i);
        if (seg == "." || seg == "..") return true;
        if (seg.empty() && j != p.size()) return true;  // "//" inside
        i = j + 1;
    }
    return false;
}

void check_clean(const std::string& c) {
    FUZZ_CHECK(!c.empty() && c[0] == '/');
    FUZZ_CHECK(!has_dot_segment_or_double_slash(c));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    const std::string r = platform::router::clean_path(in);
    check_clean(r);
    FUZZ_CHECK(platform::router::clean_path(r) == r);

    const std::string loc = platform::router::clean_location_path(in);
    if (!in.empty() && in[0] == '/') {
        check_clean(loc);
        FUZZ_CHECK(platform::router::clean_location_path(loc) == loc);
    }

    const std::string f = platform::fileserver::clean_path(in);
    check_clean(f);
    FUZZ_CHECK(f == "/" || f.back() != '/');
    FUZZ_CHECK(platform::fileserver::clean_path(f) == f);
    // The file server never lets a path climb out of its root.
    FUZZ_CHECK(f.find("/../") == std::string::npos);

    const std::string escaped = platform::fileserver::escape_path(in);
    for (unsigned char c : escaped) FUZZ_CHECK(c > 0x20 && c < 0x7f && c != '?' && c != '#');
    (void)platform::fileserver::relative_ref(in);
    (void)platform::fileserver::base_name(in);
    return 0;
}
