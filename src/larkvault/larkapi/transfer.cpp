#include "larkvault/larkapi/transfer.h"

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without it

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "platform/task/task.h"

namespace larkvault::larkapi::detail {

namespace asio = boost::asio;

namespace {

using Clock = asio::steady_timer::clock_type;
constexpr auto kTick = std::chrono::seconds(1);

// libcurl's global set-up, once, before the first handle of any kind; a
// loop's multi handle may be the first.
void initCurl() {
    static const CURLcode once = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)once;
}

// One transfer as its loop sees it.
struct Transfer {
    platform::task::Task* task = nullptr;  // woken when done; null when the caller's thread drives
    const std::function<bool()>* abortCheck = nullptr;
    bool done = false;
    CURLcode code = CURLE_OK;
};

// The watch over one of libcurl's sockets.
struct Watch {
    Watch(asio::io_context& io, curl_socket_t fd) : sd(io, fd) {}
    ~Watch() { detach(); }
    // Stops watching at once, while the descriptor is still libcurl's: once
    // libcurl closes it the number may belong to another socket.
    void detach() {
        if (detached) return;
        detached = true;
        ++generation;
        boost::system::error_code ignored;
        sd.cancel(ignored);
        sd.release();  // the socket is libcurl's to close
    }
    bool detached = false;
    asio::posix::stream_descriptor sd;
    int wanted = 0;  // CURL_POLL_IN / OUT / INOUT
    bool reading = false;
    bool writing = false;
    unsigned generation = 0;  // waits of an earlier generation were cancelled
};

// The multi handle of one io_context, which runs every transfer started on
// it. It is a service of the context, so it lives exactly as long as the
// context, and only the thread that runs the context touches it.
class LoopMulti : public asio::io_context::service {
public:
    static asio::io_context::id id;

    explicit LoopMulti(asio::io_context& io) : service(io), io_(io), timer_(io), tick_(io) {
        // Services are shut down in the reverse order of their creation: the
        // descriptor service has to outlive this one.
        asio::posix::stream_descriptor probe(io);
        initCurl();
        multi_ = curl_multi_init();
        if (!multi_) return;
        // Each handle's cache holds its one connection (a redirect to another
        // host replaces it); the pool decides how long it stays.
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 1L);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &LoopMulti::onSocket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &LoopMulti::onTimer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    }
    ~LoopMulti() override { close(); }

    CURLcode start(CURL* easy, Transfer& t) {
        if (!multi_) return CURLE_OUT_OF_MEMORY;
        try {
            transfers_[easy] = &t;
        } catch (const std::bad_alloc&) {
            return CURLE_OUT_OF_MEMORY;
        }
        if (CURLMcode added = curl_multi_add_handle(multi_, easy); added != CURLM_OK) {
            transfers_.erase(easy);
            return added == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
        }
        if (t.abortCheck && !ticking_) startTick();
        return CURLE_OK;
    }

    // Takes `easy` out of the loop; true when its connection stays open for
    // the next transfer (known only while the handle is still part of the
    // multi handle).
    bool stop(CURL* easy, const Transfer& t) {
        curl_socket_t sock = CURL_SOCKET_BAD;
        bool kept = t.done && t.code == CURLE_OK && curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &sock) == CURLE_OK &&
                    sock != CURL_SOCKET_BAD;
        if (multi_) curl_multi_remove_handle(multi_, easy);
        transfers_.erase(easy);
        return kept;
    }

private:
    void shutdown() override { close(); }

    // Transfers still attached here belong to requests that never ended.
    void close() {
        if (!multi_) return;
        closed_ = true;
        timer_.cancel();
        tick_.cancel();
        for (auto& [fd, w] : watches_) w->detach();
        watches_.clear();
        curl_multi_cleanup(multi_);
        multi_ = nullptr;
        transfers_.clear();
    }

    static void finish(Transfer& t, CURLcode c) {
        if (t.done) return;
        t.done = true;
        t.code = c;
        if (t.task) t.task->wake();
    }

    void act(curl_socket_t s, int mask) {
        if (closed_) return;
        int running = 0;
        curl_multi_socket_action(multi_, s, mask, &running);
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            if (auto it = transfers_.find(m->easy_handle); it != transfers_.end()) finish(*it->second, m->data.result);
        }
    }

    void arm(const std::shared_ptr<Watch>& w, curl_socket_t s) {
        if ((w->wanted & CURL_POLL_IN) && !w->reading) await(w, s, false);
        if ((w->wanted & CURL_POLL_OUT) && !w->writing) await(w, s, true);
    }

    // One readiness wait of `w`, reported to libcurl and armed again while
    // libcurl still wants it.
    void await(const std::shared_ptr<Watch>& w, curl_socket_t s, bool write) {
        (write ? w->writing : w->reading) = true;
        std::weak_ptr<Watch> weak = w;
        w->sd.async_wait(write ? asio::posix::stream_descriptor::wait_write : asio::posix::stream_descriptor::wait_read,
                         [this, weak, s, write, gen = w->generation](const boost::system::error_code& ec) {
                             auto wt = weak.lock();
                             if (!wt || wt->generation != gen) return;
                             (write ? wt->writing : wt->reading) = false;
                             if (ec || closed_) return;
                             act(s, write ? CURL_CSELECT_OUT : CURL_CSELECT_IN);
                             if (auto again = find(s, wt)) arm(again, s);
                         });
    }

    // The watch of `s` if it is still `w` (libcurl may have dropped it meanwhile).
    std::shared_ptr<Watch> find(curl_socket_t s, const std::shared_ptr<Watch>& w) {
        auto it = watches_.find(s);
        return it != watches_.end() && it->second == w ? w : nullptr;
    }

    static int onSocket(CURL*, curl_socket_t s, int what, void* userp, void*) {
        auto* self = static_cast<LoopMulti*>(userp);
        auto& watches = self->watches_;
        if (what == CURL_POLL_REMOVE) {
            if (auto it = watches.find(s); it != watches.end()) {
                it->second->detach();  // a completion running now may still hold it
                watches.erase(it);
            }
            return 0;
        }
        if (self->closed_) return -1;
        std::shared_ptr<Watch>* slot = nullptr;
        try {
            slot = &watches[s];
            if (!*slot) *slot = std::make_shared<Watch>(self->io_, s);
        } catch (const std::exception&) {
            watches.erase(s);
            return -1;
        }
        auto& w = *slot;
        if (w->wanted != what) {
            // A direction no longer wanted: its pending wait is cancelled,
            // and the others are armed again below.
            w->wanted = what;
            boost::system::error_code ignored;
            w->sd.cancel(ignored);
            w->reading = w->writing = false;
            ++w->generation;
        }
        self->arm(w, s);
        return 0;
    }

    // libcurl names one deadline at a time, and moves it often. The loop's
    // timer is set again only when the deadline comes earlier than the timer
    // would fire: every setting of the earliest timer is a system call.
    static int onTimer(CURLM*, long ms, void* userp) {
        auto* self = static_cast<LoopMulti*>(userp);
        if (self->closed_) return 0;
        if (ms < 0) {
            self->due_.reset();
            return 0;
        }
        self->due_ = Clock::now() + std::chrono::milliseconds(ms);
        if (ms > 0) {
            self->armTimer(*self->due_);
        } else if (!self->duePosted_) {
            self->duePosted_ = true;
            asio::post(self->io_, [self] {
                self->duePosted_ = false;
                self->onDue();
            });
        }
        return 0;
    }

    void armTimer(Clock::time_point at) {
        if (timerAt_ && *timerAt_ <= at) return;  // it fires first and looks again
        timerAt_ = at;
        timer_.expires_at(at);
        timer_.async_wait([this, gen = ++timerGeneration_](const boost::system::error_code& ec) {
            if (ec || gen != timerGeneration_) return;
            timerAt_.reset();
            onDue();
        });
    }

    void onDue() {
        if (closed_ || !due_) return;
        const auto due = *due_;
        if (due > Clock::now()) {
            armTimer(due);
            return;
        }
        act(CURL_SOCKET_TIMEOUT, 0);
        if (due_ == due) due_.reset();  // libcurl asked for nothing new
    }

    // Asks the transfers that have an abort check about once a second.
    void startTick() {
        ticking_ = true;
        tick_.expires_after(kTick);
        tick_.async_wait([this](const boost::system::error_code& ec) {
            if (ec || closed_) return;
            bool more = false;
            for (auto& [easy, t] : transfers_) {
                if (!t->abortCheck || t->done) continue;
                if ((*t->abortCheck)())
                    finish(*t, CURLE_ABORTED_BY_CALLBACK);
                else
                    more = true;
            }
            ticking_ = false;
            if (more) startTick();
        });
    }

    asio::io_context& io_;
    CURLM* multi_ = nullptr;
    std::map<curl_socket_t, std::shared_ptr<Watch>> watches_;
    std::unordered_map<CURL*, Transfer*> transfers_;
    asio::steady_timer timer_;
    std::optional<Clock::time_point> due_;      // libcurl's deadline
    std::optional<Clock::time_point> timerAt_;  // when `timer_` fires, if it is set
    unsigned timerGeneration_ = 0;
    bool duePosted_ = false;
    asio::steady_timer tick_;
    bool ticking_ = false;
    bool closed_ = false;
};

asio::io_context::id LoopMulti::id;

}  // namespace

CURL* newHandle() {
    initCurl();
    CURLSH* share = curl_share_init();
    if (!share) return nullptr;
    // The handle's own connection cache: only one transfer at a time uses it,
    // so it needs no locks, and a connection never passes between handles.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    CURL* easy = curl_easy_init();
    if (!easy) {
        curl_share_cleanup(share);
        return nullptr;
    }
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<char*>(share));
    return easy;
}

void destroyHandle(CURL* easy) {
    char* p = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &p);
    curl_easy_cleanup(easy);
    if (p) curl_share_cleanup(reinterpret_cast<CURLSH*>(p));  // closes the connection
}

TransferResult perform(CURL* easy, const std::function<bool()>& abortCheck) {
    TransferResult r;
    platform::task::Task* task = platform::task::Task::current();
    const bool onLoop = task && task->io();
    std::optional<asio::io_context> own;
    asio::io_context& io = onLoop ? *task->io() : own.emplace();
    auto& loop = asio::use_service<LoopMulti>(io);

    Transfer t;
    t.task = onLoop ? task : nullptr;
    t.abortCheck = abortCheck ? &abortCheck : nullptr;
    if (CURLcode c = loop.start(easy, t); c != CURLE_OK) {
        r.code = c;
        return r;
    }
    if (!onLoop) {
        while (!t.done && own->run_one() > 0) {}
        if (!t.done) t = {nullptr, nullptr, true, CURLE_FAILED_INIT};  // nothing left to wait for: cannot happen
    } else {
        while (!t.done) {
            if (task->cancelled()) {
                t.done = true;
                t.code = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            platform::task::Task::suspend();
        }
    }
    r.code = t.code;
    r.aborted = t.code == CURLE_ABORTED_BY_CALLBACK;
    r.connectionKept = loop.stop(easy, t);
    return r;
}

}  // namespace larkvault::larkapi::detail

namespace larkvault::larkapi {

void prepareLoop(boost::asio::io_context& io) { boost::asio::use_service<detail::LoopMulti>(io); }

}  // namespace larkvault::larkapi
