#pragma once
// The multi handle of one event loop, which runs every transfer started on
// that loop: libcurl's sockets are watched in the loop's own readiness set
// beside everything else the loop watches, its deadline is a timer of the
// loop, and its connection cache holds the loop's back-end connections,
// shared by all of the loop's exchanges as the pool's rules allow
// (connection_pool.h). It is a local of the loop (EventLoop::local), so it
// lives exactly as long as the loop, and only the loop's thread touches it.
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/client/connection_pool.h"
#include "platform/client/transfer.h"
#include "platform/task/task.h"

namespace platform::client::detail {

using platform::client::BodySink;
using platform::task::EventLoop;

// One transfer as its loop sees it. Lives on the stack of whoever waits for it.
class LoopMulti;

struct Transfer {
    CURL* easy = nullptr;
    LoopMulti* loop = nullptr;
    std::string key;
    HostState* host = nullptr;
    platform::task::Event* finished = nullptr;  // set when it ends
    const std::function<bool()>* abortCheck = nullptr;
    BodySink sink = nullptr;
    void* sinkData = nullptr;
    std::uint64_t id = 0;
    bool waiting = false;  // queued for a connection to be given back
    bool added = false;    // in libcurl's hands
    bool done = false;
    bool ended = false;                    // counted out of its host's running exchanges
    bool http2 = false;                    // the answer came over HTTP/2
    bool slot = false;                     // holds an idle slot for its connection
    bool forbid = false;                   // its connection closes when it ends
    curl_socket_t sock = CURL_SOCKET_BAD;  // the socket libcurl last named for it
    CURLcode code = CURLE_OK;
    std::unique_ptr<EventLoop::Timer> waitTimer;  // while it waits for a connection
};

class LoopMulti final : public EventLoop::Local {
public:
    explicit LoopMulti(EventLoop& loop);
    ~LoopMulti() override;
    LoopMulti(const LoopMulti&) = delete;
    LoopMulti& operator=(const LoopMulti&) = delete;

    // Points a new handle's callbacks here once; each transfer names its
    // own data.
    static void attach(CURL* easy);

    // Starts `t` now or queues it for a connection; `t` stays where it is
    // until stop().
    CURLcode start(Transfer& t);
    // Takes `t` out of the loop, whether it ended or not.
    void stop(Transfer& t);

    // libcurl's view of this loop's connections, for tests.
    std::size_t hostsKnown() const { return hosts_.size(); }

private:
    void close();

    HostState& host(const std::string& key);
    CURLcode add(Transfer& t);
    void unqueue(Transfer& t);
    void finish(Transfer& t, CURLcode c);
    void giveBack(Transfer& t);
    curl_socket_t openSocket(const Transfer& t) const;
    void releaseSlot(Transfer& t);
    void decide(Transfer& t);

    void audit(HostState& h);
    void shut(curl_socket_t fd);

    static int onSockopt(void* t, curl_socket_t fd, curlsocktype purpose);
    static int onCloseSocket(void* self, curl_socket_t fd);
    static std::size_t onBody(char* data, std::size_t size, std::size_t n, void* t);
    static std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* t);

    void act(curl_socket_t s, int mask);
    static int onSocket(CURL*, curl_socket_t s, int what, void* userp, void*);
    static int onTimer(CURLM*, long ms, void* userp);
    using Clock = std::chrono::steady_clock;
    void armTimer(Clock::time_point at);
    void onDue();
    void startTick();

    EventLoop& loop_;
    CURLM* multi_ = nullptr;
    // libcurl's sockets as the loop watches them, with what libcurl wants
    // (CURL_POLL_IN / OUT / INOUT) and the transfer it last named.
    struct Watch {
        std::unique_ptr<EventLoop::Watch> handle;
        int wanted = 0;
        CURL* owner = nullptr;
    };
    std::unordered_map<curl_socket_t, Watch> watches_;
    std::unordered_map<CURL*, Transfer*> transfers_;
    std::unordered_map<std::uint64_t, Transfer*> waiters_;
    std::unordered_map<std::string, std::unique_ptr<HostState>> hosts_;
    // Every connection's socket libcurl opened here, with its host: what the
    // pool's counts are checked against.
    struct Socket {
        HostState* host;
        CURL* owner;        // the transfer that last used it
        unsigned long ino;  // the socket's own identity, which its number is not
        bool shut = false;  // closed at our end, waiting for libcurl to drop it
    };
    bool stillOurs(curl_socket_t fd, const Socket& sock) const;
    std::unordered_map<curl_socket_t, Socket> sockets_;
    std::uint64_t nextId_ = 1;
    std::unique_ptr<EventLoop::Timer> timer_;
    std::optional<Clock::time_point> due_;      // libcurl's deadline
    std::optional<Clock::time_point> timerAt_;  // when `timer_` fires, if it is set
    bool duePosted_ = false;
    std::unique_ptr<EventLoop::Timer> tick_;
    bool closed_ = false;
};

}  // namespace platform::client::detail
