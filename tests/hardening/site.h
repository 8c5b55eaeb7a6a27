#pragma once
// The whole web UI as the process brings it up (logger, configuration,
// templates, route table), in a temporary working directory, behind a real
// server on a free loopback port, talking to a FaultBackend.
#include <cstdint>
#include <string>
#include <vector>

#include "fault_backend.h"

namespace hardening {

std::uint16_t webPort();
FaultBackend& backend();
// Log lines written since the last call.
std::vector<std::string> takeLogLines();

// Threads and open descriptors of this process right now.
int threadCount();
int fdCount();

// Sends one request on a fresh connection and returns the status, or 0 when
// no complete answer came within `wait_ms`.
int statusOf(const std::string& request, int wait_ms = 5000);
std::string get(const std::string& path);  // "GET <path> HTTP/1.1" with Host and Connection: close

// Size of the big static file "/res/big.bin".
inline constexpr std::size_t kBigFileBytes = 8u << 20;

}  // namespace hardening
