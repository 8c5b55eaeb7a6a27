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

}  // namespace

void ServerState::watch_memory() {
    if (!memory_timer) memory_timer = std::make_unique<boost::asio::steady_timer>(loops[0]->ctx);
    memory_timer->expires_after(kMemoryCheck);
    memory_timer->async_wait([this](const boost::system::error_code& ec) {
        if (ec) return;
        std::size_t open = 0, peak = 0;
        for (const auto& loop : loops) {
            open += loop->open_count.load(std::memory_order_relaxed);
            peak += loop->peak_count.load(std::memory_order_relaxed);
        }
        // Once the fall has stopped: memory freed by the connections that
        // are still closing would otherwise stay.
        const bool settled = open >= connections_seen;
        connections_seen = open;
        if (settled && peak >= open + kBurstConnections && open < peak / 2) {
            ::malloc_trim(0);
            for (auto& loop : loops)
                loop->peak_count.store(loop->open_count.load(std::memory_order_relaxed), std::memory_order_relaxed);
        }
        watch_memory();
    });
}

}  // namespace platform::http
