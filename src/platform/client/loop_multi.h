#pragma once
// The multi handle of one event loop, which runs every transfer started on
// that loop: libcurl's sockets and its timer are watched by the loop, and
// its connection cache holds the loop's back-end connections, shared by all
// of the loop's exchanges as the pool's rules allow (connection_pool.h). It
// is a service of the loop's io_context, so it lives exactly as long as the
// loop, and only the loop's thread touches it.
#include <curl/curl.h>

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without it

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/client/connection_pool.h"
#include "platform/client/transfer.h"

namespace platform::task {
class Event;
}

namespace platform::client::detail {

namespace asio = boost::asio;

using platform::client::BodySink;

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
    bool ended = false;   // counted out of its host's running exchanges
    bool http2 = false;   // the answer came over HTTP/2
    bool slot = false;    // holds an idle slot for its connection
    bool forbid = false;  // its connection closes when it ends
    CURLcode code = CURLE_OK;
    std::optional<asio::steady_timer> waitTimer;  // while it waits for a connection
};

struct Watch;

class LoopMulti : public asio::io_context::service {
public:
    static asio::io_context::id id;

    explicit LoopMulti(asio::io_context& io);
    ~LoopMulti() override;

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
    void shutdown() override;
    void close();

    HostState& host(const std::string& key);
    CURLcode add(Transfer& t);
    void unqueue(Transfer& t);
    void finish(Transfer& t, CURLcode c);
    void giveBack(Transfer& t);
    void releaseSlot(Transfer& t);
    void decide(Transfer& t);

    void audit(HostState& h);
    void shut(curl_socket_t fd);

    static int onSockopt(void* t, curl_socket_t fd, curlsocktype purpose);
    static int onCloseSocket(void* self, curl_socket_t fd);
    static std::size_t onBody(char* data, std::size_t size, std::size_t n, void* t);
    static std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* t);

    void act(curl_socket_t s, int mask);
    void arm(const std::shared_ptr<Watch>& w, curl_socket_t s);
    void await(const std::shared_ptr<Watch>& w, curl_socket_t s, bool write);
    std::shared_ptr<Watch> find(curl_socket_t s, const std::shared_ptr<Watch>& w);
    static int onSocket(CURL*, curl_socket_t s, int what, void* userp, void*);
    static int onTimer(CURLM*, long ms, void* userp);
    void armTimer(asio::steady_timer::clock_type::time_point at);
    void onDue();
    void startTick();

    using Clock = asio::steady_timer::clock_type;

    asio::io_context& io_;
    CURLM* multi_ = nullptr;
    std::map<curl_socket_t, std::shared_ptr<Watch>> watches_;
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
    asio::steady_timer timer_;
    std::optional<Clock::time_point> due_;      // libcurl's deadline
    std::optional<Clock::time_point> timerAt_;  // when `timer_` fires, if it is set
    unsigned timerGeneration_ = 0;
    bool duePosted_ = false;
    asio::steady_timer tick_;
    bool ticking_ = false;
    bool closed_ = false;
};

}  // namespace platform::client::detail
