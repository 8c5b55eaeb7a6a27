/*
 * Gives the conformance tests their file access and their result line. A test locates its suite,
 * lists or reads the files, and reports its counts at the end.
 */
#include "peer_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace peer {

std::string locate(const char* env, const std::vector<std::string>& candidates) {
    // A variable naming a missing path gives "" and does not fall back to the candidates. An empty
    // variable counts as unset.
    if (const char* set = std::getenv(env); set && *set) return std::filesystem::exists(set) ? set : "";
    for (const auto& c : candidates)
        if (std::filesystem::exists(c)) return c;
    return "";
}

std::string read_file(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> files_below(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string p = e.path().string();
        // The length is checked first, since the subtraction would wrap for a shorter path.
        if (e.is_regular_file() && p.size() >= suffix.size() &&
            p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(p);
    }
    // Directory iteration has no fixed order.
    std::sort(out.begin(), out.end());
    return out;
}

void report(const std::string& what, std::size_t passed, std::size_t total) {
    std::printf("peer-count: %s: %zu of %zu\n", what.c_str(), passed, total);
    std::fflush(stdout);
}

}  // namespace peer
