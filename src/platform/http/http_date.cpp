/*
 * Formats times as HTTP date text in GMT and keeps the current second's text per thread.
 */
#include "platform/http/http_date.h"

#include <cstdio>

namespace platform::http {

std::string format_http_date(std::time_t t) {
    // Fixed English names, indexed from Sunday and January as in std::tm, so the locale has no
    // influence.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

const std::string& current_http_date() {
    // Starting at -1 makes the first call format. The returned text changes when a later call on
    // this thread sees another second.
    thread_local std::time_t cached_at = -1;
    thread_local std::string cached;
    std::time_t now = std::time(nullptr);
    if (now != cached_at) {
        cached = format_http_date(now);
        cached_at = now;
    }
    return cached;
}

}  // namespace platform::http
