/*
 * Turns the server's messages and durations into text and sends the messages to standard error. A
 * message gets the local time in front and a newline at the end if it lacks one, then goes as a
 * whole line to one writer, made on first use and shared by all callers. Durations are formatted
 * with integers only, so no floating-point rounding shows.
 */
#include "platform/http/server_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/task/output.h"

namespace platform::http {

std::string local_time_prefix() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

void log_server_error(std::string_view message) {
    std::string line = local_time_prefix();
    line.append(message);
    if (line.empty() || line.back() != '\n') line += '\n';
    // Never holds up a loop on a standard error nobody drains; lost on
    // failure, never a signal.
    static auto* out = new platform::task::LineWriter(STDERR_FILENO);
    out->write(line);
}

namespace {
// Writes v / 10^digits with trailing zeros of the fraction removed.
std::string fixed_trimmed(std::uint64_t v, int digits) {
    std::uint64_t scale = 1;
    for (int i = 0; i < digits; ++i) scale *= 10;
    std::string s = std::to_string(v / scale);
    std::uint64_t frac = v % scale;
    if (frac != 0) {
        std::string f = std::to_string(frac);
        // Restores the zeros to_string() drops: 1050000 with 6 digits leaves 50000, padded to
        // "050000" and trimmed to "05", giving "1.05".
        f.insert(0, size_t(digits) - f.size(), '0');
        while (!f.empty() && f.back() == '0') f.pop_back();
        s += '.';
        s += f;
    }
    return s;
}
}  // namespace

std::string go_duration(std::chrono::nanoseconds d) {
    long long ns = d.count();
    if (ns == 0) return "0s";
    std::string sign;
    std::uint64_t u;
    if (ns < 0) {
        sign = "-";
        // Negating the smallest long long would overflow, so 1 is added before and after.
        u = std::uint64_t(-(ns + 1)) + 1;
    } else {
        u = std::uint64_t(ns);
    }
    if (u < 1000) return sign + std::to_string(u) + "ns";
    if (u < 1000000) return sign + fixed_trimmed(u, 3) + "\u00b5s";
    if (u < 1000000000) return sign + fixed_trimmed(u, 6) + "ms";
    // Seconds and above: "1h2m3.5s" form.
    std::uint64_t total_s = u / 1000000000, frac_ns = u % 1000000000;
    std::uint64_t h = total_s / 3600, m = (total_s / 60) % 60, s = total_s % 60;
    std::string out = sign;
    // Once hours appear, zero minutes are kept: 3600 seconds give "1h0m0s".
    if (h) out += std::to_string(h) + "h";
    if (h || m) out += std::to_string(m) + "m";
    out += fixed_trimmed(s * 1000000000 + frac_ns, 9) + "s";
    return out;
}

}  // namespace platform::http
