/*
 * Makes random identifiers and secrets from the same 62 characters, and checks values handed in:
 * identifiers for their form, secrets for equality. Identifiers come from a generator seeded once
 * per thread, secrets from std::random_device on each call.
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
    // Both bounds are inclusive and sizeof counts the closing NUL: 63 - 2 = 61, the index of the
    // last character.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string id(kIdLength, 'x');
    for (char& c : id) c = alphabet[pick(gen)];
    return id;
}

std::string new_secret() {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;  // the kernel's source on Linux
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string key(32, 'x');
    for (char& c : key) c = alphabet[pick(rd)];
    return key;
}

bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences are gathered without an early exit, so the place of a mismatch does not change
    // the work done.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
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
