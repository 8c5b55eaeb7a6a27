#include "larkvault/larkapi/handle_pool.h"

#include "larkvault/larkapi/client_options.h"
#include "larkvault/larkapi/transfer.h"

namespace larkvault::larkapi::detail {

HandlePool& HandlePool::instance() {
    // Never destroyed: request threads may still be running at exit.
    static HandlePool* pool = new HandlePool;
    return *pool;
}

HandlePool::HandlePool() { curl_global_init(CURL_GLOBAL_DEFAULT); }

void HandlePool::expire(std::chrono::steady_clock::time_point now, std::deque<CURL*>& closing) {
    while (!idle_.empty() && now - idle_.front().since >= kIdleTimeout) {
        closing.push_back(idle_.front().handle);
        idle_.pop_front();
    }
}

CURL* HandlePool::acquire(const std::string& key, bool& fresh) {
    CURL* found = nullptr;
    std::deque<CURL*> closing;
    {
        std::lock_guard<std::mutex> g(mu_);
        expire(std::chrono::steady_clock::now(), closing);
        // The newest idle handle to `key`, one last used by this thread if
        // there is one: libcurl's buffers inside it then go back to this
        // thread's heap, not to another's, whose lock that would take.
        auto pick = idle_.rend();
        const auto self = std::this_thread::get_id();
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            if (it->key != key) continue;
            if (pick == idle_.rend()) pick = it;
            if (it->thread == self) {
                pick = it;
                break;
            }
        }
        if (pick != idle_.rend()) {
            found = pick->handle;
            idle_.erase(std::next(pick).base());
        }
    }
    for (CURL* h : closing) destroyHandle(h);
    fresh = !found;
    if (found) return found;
    return newHandle();
}

void HandlePool::release(CURL* handle, const std::string& key, bool kept) {
    if (!kept) {
        destroyHandle(handle);
        return;
    }
    std::deque<CURL*> closing;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto now = std::chrono::steady_clock::now();
        expire(now, closing);
        std::size_t sameHost = 0;
        for (const auto& i : idle_) sameHost += i.key == key;
        if (sameHost >= kMaxIdlePerHost) {
            closing.push_back(handle);
        } else {
            idle_.push_back({handle, key, now, std::this_thread::get_id()});
            if (idle_.size() > kMaxIdle) {
                closing.push_back(idle_.front().handle);
                idle_.pop_front();
            }
        }
    }
    for (CURL* h : closing) destroyHandle(h);
}

}  // namespace larkvault::larkapi::detail
