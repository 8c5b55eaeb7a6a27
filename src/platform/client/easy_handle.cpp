#include "platform/client/easy_handle.h"

#include <utility>
#include <vector>

#include "platform/client/loop_multi.h"
#include "platform/client/tls.h"

namespace platform::client {

namespace {

// Enough for a burst's worth of exchanges on one loop; beyond it a handle
// given back is closed, so a passed peak does not keep its handles.
constexpr std::size_t kKeptPerThread = 64;

struct FreeLists {
    std::vector<std::pair<EasyHandle::Configure, std::vector<CURL*>>> lists;
    ~FreeLists() {
        for (auto& [c, handles] : lists)
            for (CURL* h : handles) curl_easy_cleanup(h);
    }
    std::vector<CURL*>& of(EasyHandle::Configure c) {
        for (auto& [k, handles] : lists)
            if (k == c) return handles;
        lists.emplace_back(c, std::vector<CURL*>{});
        return lists.back().second;
    }
};

FreeLists& freeLists() {
    thread_local FreeLists lists;
    return lists;
}

// What an exchange may have pointed at its own stack.
void clearExchange(CURL* h) {
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, nullptr);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, nullptr);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(h, CURLOPT_PRIVATE, nullptr);
}

}  // namespace

EasyHandle EasyHandle::acquire(Configure configure) {
    auto& list = freeLists().of(configure);
    if (!list.empty()) {
        CURL* h = list.back();
        list.pop_back();
        return EasyHandle(h, configure);
    }
    initCurl();
    CURL* h = curl_easy_init();
    if (h) {
        applyTls(h);
        detail::LoopMulti::attach(h);
        if (configure) configure(h);
    }
    return EasyHandle(h, configure);
}

EasyHandle::~EasyHandle() {
    if (!easy_) return;
    clearExchange(easy_);
    auto& list = freeLists().of(configure_);
    if (list.size() < kKeptPerThread) {
        list.push_back(easy_);
        return;
    }
    curl_easy_cleanup(easy_);
}

void initCurl() {
    static const CURLcode once = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)once;
}

std::size_t freeHandles() {
    std::size_t n = 0;
    for (auto& [c, handles] : freeLists().lists) n += handles.size();
    return n;
}

}  // namespace platform::client
