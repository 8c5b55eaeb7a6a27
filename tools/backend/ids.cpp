/*
 * Makes random identifiers and checks the shape of given ones; each thread seeds its own generator
 * once, so new_id() shares no state between threads.
 */
#include "backend/ids.h"

#include <random>

#include "platform/text/ascii.h"

namespace backend {

std::string new_id() {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 gen{[] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }()};
    // sizeof counts the closing NUL: 63 - 2 = 61, the index of '9'.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string id(kIdLength, 'x');
    for (char& c : id) c = alphabet[pick(gen)];
    return id;
}

bool valid_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxIdLength) return false;
    for (char c : id) {
        bool ok = platform::text::is_alnum(c) || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace backend
