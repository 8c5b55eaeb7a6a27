// After a burst of connections the heap keeps the pages they used: glibc
// returns memory to the system only from the top of the heap. Once the number
// of open connections has fallen well below its peak, the free pages are
// handed back, so a burst of slow or hostile clients does not leave the
// process at its peak size for good.
#include <malloc.h>

#include <boost/asio/steady_timer.hpp>
#include <chrono>

#include "platform/http/server_state.h"

namespace platform::http {

namespace {

constexpr auto kMemoryCheck = std::chrono::seconds(1);
// Connections that must have gone since the peak: below it a trim would
// give back too little to pay for its walk through the heap.
constexpr std::size_t kBurstConnections = 256;

std::size_t open_connections(const ServerState& s) {
    std::size_t n = 0;
    for (const auto& loop : s.loops) n += loop->open_count.load(std::memory_order_relaxed);
    return n;
}

}  // namespace

void ServerState::watch_memory() {
    if (!memory_timer) memory_timer = std::make_unique<boost::asio::steady_timer>(loops[0]->ctx);
    memory_timer->expires_after(kMemoryCheck);
    memory_timer->async_wait([this](const boost::system::error_code& ec) {
        if (ec) return;
        const std::size_t open = open_connections(*this);
        if (open > connection_peak) connection_peak = open;
        if (connection_peak - open >= kBurstConnections && open < connection_peak / 2) {
            ::malloc_trim(0);
            connection_peak = open;
        }
        watch_memory();
    });
}

}  // namespace platform::http
