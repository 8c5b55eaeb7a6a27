/*
 * Turns an errno value into message text using a local buffer, so concurrent calls share no
 * storage of their own.
 */
#include "platform/text/errno.h"

#include <cstring>

#include "platform/text/ascii.h"

namespace platform::text {

std::string errno_text(int err) {
    char buf[256];
    const char* msg = strerror_r(err, buf, sizeof buf);  // GNU form: returns the text
    std::string s = msg && *msg ? msg : "unknown error";
    // s is never empty here, so s[0] exists.
    if (!(s.size() > 1 && is_upper(static_cast<unsigned char>(s[1])))) s[0] = to_lower(s[0]);
    return s;
}

}  // namespace platform::text
