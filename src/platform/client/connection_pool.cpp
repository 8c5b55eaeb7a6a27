#include "platform/client/connection_pool.h"

namespace platform::client {

IdleSlots& IdleSlots::instance() {
    // Never destroyed: loops may give slots back until the process ends.
    static IdleSlots* slots = new IdleSlots;
    return *slots;
}

IdleSlots::Host& IdleSlots::host(const std::string& key) {
    std::lock_guard<std::mutex> g(mu_);
    auto& h = hosts_[key];
    if (!h) h = std::make_unique<Host>();
    return *h;
}

bool IdleSlots::take(Host& h) {
    if (h.idle.fetch_add(1) >= maxPerHost_.load()) {
        h.idle.fetch_sub(1);
        return false;
    }
    if (total_.fetch_add(1) >= maxTotal_.load()) {
        total_.fetch_sub(1);
        h.idle.fetch_sub(1);
        return false;
    }
    return true;
}

void IdleSlots::give(Host& h) {
    h.idle.fetch_sub(1);
    total_.fetch_sub(1);
}

void IdleSlots::setLimits(const PoolLimits& limits) {
    maxPerHost_.store(static_cast<long>(limits.maxIdlePerHost));
    maxTotal_.store(static_cast<long>(limits.maxIdle));
    timeoutSeconds_.store(static_cast<long>(limits.idleTimeout.count()));
}

PoolLimits IdleSlots::limits() const {
    PoolLimits l;
    l.maxIdlePerHost = static_cast<std::size_t>(maxPerHost_.load());
    l.maxIdle = static_cast<std::size_t>(maxTotal_.load());
    l.idleTimeout = std::chrono::seconds(timeoutSeconds_.load());
    return l;
}

void HostState::expire(Clock::time_point now, std::chrono::seconds timeout) {
    while (!idleSince.empty() && now - idleSince.front() >= timeout) {
        idleSince.pop_front();
        --idle;
        IdleSlots::instance().give(*slots);
    }
}

void HostState::takeIdle() {
    if (idle <= 0) return;
    --idle;
    idleSince.pop_back();  // the newest: the likeliest still open at the far end
    IdleSlots::instance().give(*slots);
}

void HostState::addIdle(Clock::time_point now) {
    ++idle;
    idleSince.push_back(now);
}

void HostState::noteOpen(std::chrono::microseconds took) {
    // A quick-moving average: a back-end that moves away is followed within
    // a few connections.
    openCost = openCost.count() == 0 ? took : (openCost * 3 + took) / 4;
}

bool HostState::shouldWait() const {
    // Nothing to wait for when nothing runs, when streams share a
    // connection, or before anything is known of the cost of opening one.
    return known && !multiplexed && idle == 0 && running > static_cast<int>(waiting.size()) && openCost.count() > 0;
}

}  // namespace platform::client
