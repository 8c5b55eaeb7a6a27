#pragma once
// The web UI brought up in this process as main does it (the tests' site
// fixture), with a few pages and a back-end whose answers each test chooses.
#include <cstdint>
#include <string>
#include <vector>

namespace site {

struct BackendAnswer {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
};

// Answers for the back-end, by request path ("/api/file/abc/info").
void setBackendAnswer(const std::string& path, BackendAnswer answer);
// Every path the back-end was asked for since the last call.
std::vector<std::string> takeBackendRequests();

std::uint16_t webPort();
std::uint16_t backendPort();
std::string apiURL();  // the api_url setting the server runs with

// Log lines written since the last call.
std::vector<std::string> takeLogLines();

}  // namespace site
