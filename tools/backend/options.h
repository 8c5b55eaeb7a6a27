#pragma once
// Command-line options of larkvault-backend.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace backend {

struct Options {
    std::string address = "127.0.0.1";
    std::uint16_t port = 8080;
    std::string data_dir = "./data";
    std::uint64_t max_size = 64u << 20;
    std::string base = "/api";
    std::string public_url;  // empty: see default_public_url()
    std::string icon_dir = "res/static/res/img/mime";
    std::uint16_t days_valid = 30;
    std::vector<std::string> cors_origins;  // empty: default_site_origins()
    std::uint32_t delay_ms = 0;             // every answer waits this long first
    bool quiet = false;
    bool help = false;
};

// "1048576", "512K", "64M", "2G" (powers of 1024) to bytes.
std::optional<std::uint64_t> parse_size(std::string_view text);

// Reads the arguments after the program name. False with a message on a
// bad or unknown option.
bool parse_options(const std::vector<std::string>& args, Options& out, std::string& error);

// The web UI's origins when none are given: its port 8081 on the loopback
// names, and on the address listened on when that is one address.
std::vector<std::string> default_site_origins(const Options& o);

// The API's address for browsers when none is given: the address listened
// on, when that is one address; empty (addresses are then relative) for
// the wildcard addresses.
std::string default_public_url(const Options& o);

extern const char* const kUsage;

}  // namespace backend
