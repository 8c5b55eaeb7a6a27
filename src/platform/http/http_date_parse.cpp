/*
 * Turns the three HTTP date forms into seconds since 1970. parse_http_date tries one parser after
 * another, each with a fresh Scanner over the whole text, so a failed try leaves nothing behind. A
 * parser reads tokens from left to right into a Fields, demands that no text remains and hands the
 * result to to_time, which checks the ranges and counts the days by plain arithmetic. Input that
 * fails at some step gives nullopt.
 */
#include "platform/http/http_date.h"

#include "platform/text/ascii.h"

#include <array>
#include <cstdint>

namespace platform::http {
namespace {

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_digit(char c) { return platform::text::is_digit(static_cast<unsigned char>(c)); }
using platform::text::to_lower;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // The year is taken to start in March, so that a leap day falls at its end; January and
    // February count to the year before.
    y -= m <= 2;
    // Rounds down for a negative y too: January of year 0 gives y = -1 and era -1, which keeps yoe
    // within 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from 1 March as 0. For 6 November 1994: (153 * 8 + 2) / 5 + 6 - 1 =
    // 250.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 1 March of year 0 and 1970-01-01.
    // For 6 November 1994, era is 4 and doe 144155, so the result is 584388 + 144155 - 719468 =
    // 9075.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// m must be 1..12, since it indexes the table. February has 29 days in 2000 but 28 in 1900.
unsigned days_in_month(unsigned m, std::int64_t y) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return kDays[m - 1];
}

// A cursor over the text with the few token readers the three forms need.
class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s) {}

    bool done() const { return s_.empty(); }

    // A run of one or more spaces.
    bool spaces() {
        if (s_.empty() || s_[0] != ' ') return false;
        while (!s_.empty() && s_[0] == ' ') s_.remove_prefix(1);
        return true;
    }

    // Case matters here, unlike in name. On a mismatch the cursor stays where it was.
    bool literal(std::string_view lit) {
        if (s_.substr(0, lit.size()) != lit) return false;
        s_.remove_prefix(lit.size());
        return true;
    }

    // One name out of the list, without regard to ASCII case; gives its index.
    template <std::size_t N>
    bool name(const std::array<std::string_view, N>& names, unsigned& index) {
        // Only a prefix is compared: the short list takes "Sun" out of "Sunday", and parse_imf
        // then fails at the comma.
        for (unsigned i = 0; i < N; ++i) {
            const auto n = names[i];
            if (s_.size() < n.size()) continue;
            bool same = true;
            for (std::size_t k = 0; k < n.size() && same; ++k) same = to_lower(s_[k]) == to_lower(n[k]);
            if (same) {
                s_.remove_prefix(n.size());
                index = i;
                return true;
            }
        }
        return false;
    }

    // Exactly `width` digits.
    bool fixed(std::size_t width, unsigned& out) {
        if (s_.size() < width) return false;
        unsigned v = 0;
        for (std::size_t i = 0; i < width; ++i) {
            if (!is_digit(s_[i])) return false;
            v = v * 10 + unsigned(s_[i] - '0');
        }
        // Reached only after every digit has passed, so a failure changes neither the cursor nor
        // out.
        s_.remove_prefix(width);
        out = v;
        return true;
    }

    // One or two digits.
    bool short_number(unsigned& out) {
        if (s_.empty() || !is_digit(s_[0])) return false;
        // Takes two digits where it can; a third stays unread and makes the next token fail.
        if (s_.size() >= 2 && is_digit(s_[1])) return fixed(2, out);
        return fixed(1, out);
    }

    // An optional fraction after the seconds, which is dropped.
    void fraction() {
        if (s_.size() >= 2 && (s_[0] == '.' || s_[0] == ',') && is_digit(s_[1])) {
            s_.remove_prefix(1);
            while (!s_.empty() && is_digit(s_[0])) s_.remove_prefix(1);
        }
    }

    // A zone abbreviation of three to five capitals, or "GMT" with an hour
    // offset ("GMT+2"). Every zone is taken as GMT, as common servers do.
    bool zone() {
        if (literal("GMT")) {
            if (s_.size() >= 2 && (s_[0] == '+' || s_[0] == '-') && is_digit(s_[1])) {
                std::size_t n = 1;
                // The loop stops once v passes 23, so a long run of digits cannot overflow it.
                // "GMT+24" leaves "+24" unread, and the caller's done() then refuses the date.
                int v = 0;
                while (n < s_.size() && is_digit(s_[n]) && v <= 23) v = v * 10 + (s_[n++] - '0');
                if (v <= 23) s_.remove_prefix(n);
            }
            return true;
        }
        std::size_t n = 0;
        while (n < s_.size() && s_[n] >= 'A' && s_[n] <= 'Z') ++n;
        // Accepts "EST" or "CEST", for example; four or five capitals must end in T.
        bool ok = n == 3 || (n == 4 && s_[3] == 'T') || (n == 5 && s_[4] == 'T');
        if (!ok) return false;
        s_.remove_prefix(n);
        return true;
    }

    // "15:04:05" with a one- or two-digit hour.
    bool clock(unsigned& h, unsigned& m, unsigned& s) {
        if (!short_number(h) || !literal(":") || !fixed(2, m) || !literal(":") || !fixed(2, s)) return false;
        fraction();
        return true;
    }

private:
    std::string_view s_;
};

struct Fields {
    std::int64_t year = 0;
    unsigned month = 0;  // 1..12
    unsigned day = 0;
    unsigned hour = 0, minute = 0, second = 0;
};

std::optional<std::time_t> to_time(const Fields& f) {
    // The month needs no check: each parser sets it from a matched name, so it is 1..12 before it
    // reaches the table.
    if (f.day < 1 || f.day > days_in_month(f.month, f.year)) return std::nullopt;
    // A leap second written as 60 is refused.
    if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
    const std::int64_t days = days_from_civil(f.year, f.month, f.day);
    // 9075 days and 08:49:37 give 784080000 + 31777 = 784111777.
    return static_cast<std::time_t>(days * 86400 + f.hour * 3600 + f.minute * 60 + f.second);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::time_t> parse_imf(std::string_view text) {
    Scanner sc(text);
    Fields f;
    unsigned idx = 0, year = 0;
    // The weekday's index is not kept: the month name overwrites idx.
    if (!sc.name(kShortDays, idx) || !sc.literal(",") || !sc.spaces() || !sc.fixed(2, f.day) || !sc.spaces() ||
        !sc.name(kMonths, idx))
        return std::nullopt;
    f.month = idx + 1;
    if (!sc.spaces() || !sc.fixed(4, year) || !sc.spaces() || !sc.clock(f.hour, f.minute, f.second) || !sc.spaces() ||
        !sc.literal("GMT") || !sc.done())
        return std::nullopt;
    f.year = year;
    return to_time(f);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; two-digit years from 69 on are 19xx.
std::optional<std::time_t> parse_rfc850(std::string_view text) {
    Scanner sc(text);
    Fields f;
    unsigned idx = 0, year = 0;
    if (!sc.name(kLongDays, idx) || !sc.literal(",") || !sc.spaces() || !sc.fixed(2, f.day) || !sc.literal("-") ||
        !sc.name(kMonths, idx))
        return std::nullopt;
    f.month = idx + 1;
    if (!sc.literal("-") || !sc.fixed(2, year) || !sc.spaces() || !sc.clock(f.hour, f.minute, f.second) ||
        !sc.spaces() || !sc.zone() || !sc.done())
        return std::nullopt;
    // 94 becomes 1994 and 68 becomes 2068.
    f.year = year >= 69 ? 1900 + year : 2000 + year;
    return to_time(f);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<std::time_t> parse_asctime(std::string_view text) {
    Scanner sc(text);
    Fields f;
    unsigned idx = 0, year = 0;
    if (!sc.name(kShortDays, idx) || !sc.spaces() || !sc.name(kMonths, idx)) return std::nullopt;
    f.month = idx + 1;
    // spaces() takes a run of any length, so a day padded to two columns, as in "Nov  6", passes.
    if (!sc.spaces() || !sc.short_number(f.day) || !sc.spaces() || !sc.clock(f.hour, f.minute, f.second) ||
        !sc.spaces() || !sc.fixed(4, year) || !sc.done())
        return std::nullopt;
    f.year = year;
    return to_time(f);
}

}  // namespace

// Formatted by hand: gmtime_r takes the time zone lock and snprintf is slow,
// and this runs for every file answer.

std::optional<std::time_t> parse_http_date(std::string_view text) {
    if (auto t = parse_imf(text)) return t;
    if (auto t = parse_rfc850(text)) return t;
    return parse_asctime(text);
}

}  // namespace platform::http
