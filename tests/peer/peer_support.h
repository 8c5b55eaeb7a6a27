#pragma once
// Finding and reading the published suites.
#include <string>
#include <vector>

namespace peer {

// The first of `candidates` that exists as a file or directory, or "".
// An environment variable named `env`, when set, is the only candidate.
std::string locate(const char* env, const std::vector<std::string>& candidates);

std::string read_file(const std::string& path);

// Every regular file below `dir` whose name ends in `suffix`, sorted.
std::vector<std::string> files_below(const std::string& dir, const std::string& suffix);

// Prints "peer-count: <what>: <passed> of <total>" for bench/peer/run.sh.
void report(const std::string& what, std::size_t passed, std::size_t total);

}  // namespace peer
