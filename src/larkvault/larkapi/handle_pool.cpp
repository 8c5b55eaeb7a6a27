#include "larkvault/larkapi/handle_pool.h"

#include "larkvault/larkapi/client_options.h"
#include "larkvault/larkapi/transfer.h"

namespace larkvault::larkapi::detail {

HandlePool& HandlePool::instance() {
    // Never destroyed: request threads may still be running at exit.
    static HandlePool* pool = new HandlePool;
    return *pool;
}

HandlePool::HandlePool() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HandlePool::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HandlePool::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    // Only TLS sessions (taken at handshakes) are shared. A shared DNS cache
    // is locked several times per request and, under load from many threads,
    // cost more than it saved; each pooled handle keeps its own.
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

void HandlePool::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<HandlePool*>(self)->shareLocks_[data].lock();
}

void HandlePool::unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<HandlePool*>(self)->shareLocks_[data].unlock();
}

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
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            if (it->key == key) {
                found = it->handle;
                idle_.erase(std::next(it).base());
                break;
            }
        }
    }
    for (CURL* h : closing) destroyHandle(h);
    fresh = !found;
    if (found) return found;
    found = curl_easy_init();
    if (found) curl_easy_setopt(found, CURLOPT_SHARE, share_);
    return found;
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
            idle_.push_back({handle, key, now});
            if (idle_.size() > kMaxIdle) {
                closing.push_back(idle_.front().handle);
                idle_.pop_front();
            }
        }
    }
    for (CURL* h : closing) destroyHandle(h);
}

}  // namespace larkvault::larkapi::detail
