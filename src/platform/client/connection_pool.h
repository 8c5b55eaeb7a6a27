#pragma once
// The connection pool: which connection an exchange gets, and which stay open.
//
// Connections live in the connection cache of each loop's multi handle, so
// that every exchange a loop runs to one host can use them: on HTTP/2 as
// streams of one connection, on HTTP/1.1 one exchange at a time each. libcurl's
// cache knows no per-host idle limit, so the rule is kept here, by counting:
//
// - A connection is idle only when nobody wants it. An exchange that finds no
//   free connection on an HTTP/1.1 host where other exchanges are running waits
//   for one of them to be given back, but never longer than opening a
//   connection to that host has been taking (a running estimate); then it
//   opens one. A connection given back while an exchange waits goes straight
//   to it, and so never counts as idle.
// - A connection that would become idle with nobody waiting takes an idle slot:
//   at most `maxIdlePerHost` per host and `maxIdle` in all, across every loop.
//   Without a slot it is closed as its exchange ends (libcurl's forbid-reuse,
//   set as each piece of the answer arrives). Should the exchange it was kept
//   for stop waiting before the end, the connection is shut instead, and
//   libcurl drops it from its cache on its next look.
// - A slot is held `idleTimeout` at most; after it libcurl no longer reuses
//   the connection (its maximum connection age) and drops it on its next look.
//
// Everything per host and loop is touched by the loop's thread alone; the
// slot counts are the only state shared between loops.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace platform::client {

struct PoolLimits {
    std::size_t maxIdlePerHost = 2;
    std::size_t maxIdle = 100;
    std::chrono::seconds idleTimeout{90};
};

// The idle slots of the whole process.
class IdleSlots {
public:
    static IdleSlots& instance();

    struct Host {
        std::atomic<long> idle{0};
    };
    // The counter of `key`, made on first use; it lives as long as the process.
    Host& host(const std::string& key);

    bool take(Host& h);  // a slot for a connection about to become idle
    void give(Host& h);  // a slot back
    long idle(Host& h) const { return h.idle.load(); }
    long idleTotal() const { return total_.load(); }

    void setLimits(const PoolLimits& limits);
    PoolLimits limits() const;

private:
    mutable std::mutex mu_;
    std::unordered_map<std::string, std::unique_ptr<Host>> hosts_;
    std::atomic<long> total_{0};
    std::atomic<long> maxPerHost_{2};
    std::atomic<long> maxTotal_{100};
    std::atomic<long> timeoutSeconds_{90};
};

// One host as one loop sees it.
struct HostState {
    using Clock = std::chrono::steady_clock;

    explicit HostState(IdleSlots::Host& s) : slots(&s) {}

    IdleSlots::Host* slots;
    int running = 0;                          // exchanges in libcurl's hands
    int idle = 0;                             // free connections in the loop's cache, by our count
    std::deque<Clock::time_point> idleSince;  // one per idle connection, oldest first
    bool known = false;                       // an exchange has ended here
    bool multiplexed = false;                 // the last one ran over HTTP/2
    std::chrono::microseconds openCost{0};    // what opening a connection takes, lately
    std::deque<std::uint64_t> waiting;        // exchanges waiting for a connection, first come first

    // Forgets idle connections past the timeout.
    void expire(Clock::time_point now, std::chrono::seconds timeout);
    // Counts one idle connection as taken by a starting exchange.
    void takeIdle();
    // Counts a connection as idle, on the slot its exchange held.
    void addIdle(Clock::time_point now);
    // Learns from an exchange that opened a connection.
    void noteOpen(std::chrono::microseconds took);
    // Whether a starting exchange should wait for a connection to be given back.
    bool shouldWait() const;
};

}  // namespace platform::client
