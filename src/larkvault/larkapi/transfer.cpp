#include "larkvault/larkapi/transfer.h"

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without it

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "platform/task/task.h"

namespace larkvault::larkapi::detail {

namespace asio = boost::asio;

namespace {

constexpr auto kTick = std::chrono::seconds(1);

// One transfer's watch over libcurl's sockets and timer, on one io_context.
struct Driver : std::enable_shared_from_this<Driver> {
    struct Watch {
        explicit Watch(asio::io_context& io, curl_socket_t fd) : sd(io, fd) {}
        ~Watch() { detach(); }
        // Stops watching at once, while the descriptor is still libcurl's:
        // once libcurl closes it the number may belong to another socket.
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

    Driver(asio::io_context& io, CURLM* m, CURL* e) : io(io), multi(m), easy(e), timer(io), tick(io) {}

    asio::io_context& io;
    CURLM* multi;
    CURL* easy;
    std::map<curl_socket_t, std::shared_ptr<Watch>> watches;
    asio::steady_timer timer;
    asio::steady_timer tick;
    platform::task::Task* task = nullptr;  // the task to wake, or null
    std::function<bool()> abortCheck;
    bool done = false;
    bool over = false;  // detached: late callbacks do nothing
    CURLcode code = CURLE_OK;

    void act(curl_socket_t s, int mask) {
        if (over) return;
        int running = 0;
        curl_multi_socket_action(multi, s, mask, &running);
        collect();
    }

    void collect() {
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg == CURLMSG_DONE && m->easy_handle == easy) finish(m->data.result);
        }
    }

    void finish(CURLcode c) {
        if (done) return;
        done = true;
        code = c;
        timer.cancel();
        tick.cancel();
        if (task) task->wake();
    }

    void arm(const std::shared_ptr<Watch>& w, curl_socket_t s) {
        if ((w->wanted & CURL_POLL_IN) && !w->reading) await(w, s, false);
        if ((w->wanted & CURL_POLL_OUT) && !w->writing) await(w, s, true);
    }

    // One readiness wait of `w`, reported to libcurl and armed again while
    // libcurl still wants it.
    void await(const std::shared_ptr<Watch>& w, curl_socket_t s, bool write) {
        (write ? w->writing : w->reading) = true;
        std::weak_ptr<Driver> self = weak_from_this();
        std::weak_ptr<Watch> weak = w;
        w->sd.async_wait(write ? asio::posix::stream_descriptor::wait_write : asio::posix::stream_descriptor::wait_read,
                         [self, weak, s, write, gen = w->generation](const boost::system::error_code& ec) {
                             auto d = self.lock();
                             auto wt = weak.lock();
                             if (!wt || wt->generation != gen) return;
                             (write ? wt->writing : wt->reading) = false;
                             if (ec || !d || d->over) return;
                             d->act(s, write ? CURL_CSELECT_OUT : CURL_CSELECT_IN);
                             if (auto again = d->find(s, wt)) d->arm(again, s);
                         });
    }

    // The watch of `s` if it is still `w` (libcurl may have dropped it meanwhile).
    std::shared_ptr<Watch> find(curl_socket_t s, const std::shared_ptr<Watch>& w) {
        auto it = watches.find(s);
        return it != watches.end() && it->second == w ? w : nullptr;
    }

    static int onSocket(CURL*, curl_socket_t s, int what, void* userp, void*) {
        auto* d = static_cast<Driver*>(userp);
        if (what == CURL_POLL_REMOVE) {
            if (auto it = d->watches.find(s); it != d->watches.end()) {
                it->second->detach();  // a completion running now may still hold it
                d->watches.erase(it);
            }
            return 0;
        }
        auto& w = d->watches[s];
        if (!w) {
            try {
                w = std::make_shared<Watch>(d->io, s);
            } catch (const std::exception&) {
                d->watches.erase(s);
                return -1;
            }
        }
        if (w->wanted != what) {
            // A direction no longer wanted: its pending wait is cancelled,
            // and the others are armed again below.
            w->wanted = what;
            boost::system::error_code ignored;
            w->sd.cancel(ignored);
            w->reading = w->writing = false;
            ++w->generation;
        }
        d->arm(w, s);
        return 0;
    }

    static int onTimer(CURLM*, long ms, void* userp) {
        auto* d = static_cast<Driver*>(userp);
        d->timer.cancel();
        if (ms < 0) return 0;
        std::weak_ptr<Driver> self = d->weak_from_this();
        d->timer.expires_after(std::chrono::milliseconds(ms));
        d->timer.async_wait([self](const boost::system::error_code& ec) {
            auto p = self.lock();
            if (!ec && p) p->act(CURL_SOCKET_TIMEOUT, 0);
        });
        return 0;
    }

    void startTick() {
        if (!abortCheck) return;
        std::weak_ptr<Driver> self = weak_from_this();
        tick.expires_after(kTick);
        tick.async_wait([self](const boost::system::error_code& ec) {
            auto d = self.lock();
            if (ec || !d || d->over || d->done) return;
            if (d->abortCheck()) {
                d->finish(CURLE_ABORTED_BY_CALLBACK);
                return;
            }
            d->startTick();
        });
    }

    void detach() {
        over = true;
        timer.cancel();
        tick.cancel();
        for (auto& [fd, w] : watches) w->detach();
        watches.clear();
    }
};

}  // namespace

CURLM* companionMulti(CURL* easy) {
    char* p = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &p);
    if (p) return reinterpret_cast<CURLM*>(p);
    CURLM* m = curl_multi_init();
    if (!m) return nullptr;
    // The one connection of the handle; the pool decides how long it stays.
    curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<char*>(m));
    return m;
}

void destroyHandle(CURL* easy) {
    char* p = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &p);
    curl_easy_cleanup(easy);
    if (p) curl_multi_cleanup(reinterpret_cast<CURLM*>(p));
}

TransferResult perform(CURL* easy, const std::function<bool()>& abortCheck) {
    TransferResult r;
    CURLM* multi = companionMulti(easy);
    if (!multi) {
        r.code = CURLE_OUT_OF_MEMORY;
        return r;
    }
    platform::task::Task* task = platform::task::Task::current();
    std::optional<asio::io_context> own;
    asio::io_context& io = task && task->io() ? *task->io() : own.emplace();
    auto d = std::make_shared<Driver>(io, multi, easy);
    d->task = own ? nullptr : task;
    d->abortCheck = abortCheck;
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Driver::onSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, d.get());
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Driver::onTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, d.get());

    CURLMcode added = curl_multi_add_handle(multi, easy);
    if (added != CURLM_OK) {
        r.code = added == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
        d->detach();
        return r;
    }
    d->startTick();
    if (own) {
        while (!d->done && own->run_one() > 0) {
        }
        if (!d->done) d->finish(CURLE_FAILED_INIT);  // nothing left to wait for: cannot happen
    } else {
        while (!d->done) {
            if (task->cancelled()) {
                d->finish(CURLE_ABORTED_BY_CALLBACK);
                r.aborted = true;
                break;
            }
            platform::task::Task::suspend();
        }
    }
    if (d->code == CURLE_ABORTED_BY_CALLBACK) r.aborted = true;
    r.code = d->code;
    // Whether the connection stays is known only while the handle is still
    // part of its multi handle.
    curl_socket_t sock = CURL_SOCKET_BAD;
    r.connectionKept = r.code == CURLE_OK && curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &sock) == CURLE_OK &&
                       sock != CURL_SOCKET_BAD;
    curl_multi_remove_handle(multi, easy);
    d->detach();
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, nullptr);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, nullptr);
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, nullptr);
    return r;
}

}  // namespace larkvault::larkapi::detail
