// The server's event loops: one thread each, each with an epoll set of its
// own in which its connections stay registered, edge-triggered, for their
// whole life. The loop waits on that set as one descriptor (through Asio,
// beside its timers and whatever else runs on the loop), takes the ready
// connections in batches and lets each do its work: read, start a request
// task, or resume the task that waits on it.
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>

#include "platform/http/connection.h"
#include "platform/http/server_log.h"
#include "platform/http/server_state.h"
#include "platform/http/socket_io.h"

namespace platform::http {

namespace asio = boost::asio;

Loop::Loop(ServerState& s) : srv(s), guard(ctx.get_executor()) {
    // Every descriptor a loop needs is opened now, not in the middle of an
    // accept that may find them used up.
    epfd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epfd < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
    ready.emplace(ctx, epfd);
    if (s.options.on_loop_setup) s.options.on_loop_setup(ctx);
}

Loop::~Loop() {
    // Connections still here belong to requests that never ended; their
    // frames are left as they are.
    closed.clear();
    dropped.clear();
}

namespace {

using platform::task::EventLoop;

// A descriptor watched for code outside the server, level-triggered.
struct FdWatch final : Watched {
    std::function<void(unsigned)> ready;
    void on_event(std::uint32_t ev) override {
        unsigned r = 0;
        if (ev & (EPOLLIN | EPOLLRDHUP)) r |= EventLoop::readable;
        if (ev & EPOLLOUT) r |= EventLoop::writable;
        if (ev & (EPOLLERR | EPOLLHUP)) r |= EventLoop::readable | EventLoop::writable;
        if (r) ready(r);  // may drop the watch: it is then retired, not freed
    }
};

std::uint32_t epoll_events(unsigned wanted) {
    return ((wanted & EventLoop::readable) ? EPOLLIN | EPOLLRDHUP : 0u) |
           ((wanted & EventLoop::writable) ? EPOLLOUT : 0u);
}

class WatchHandle final : public EventLoop::Watch {
public:
    WatchHandle(Loop& loop, int fd, FdWatch* w) : loop_(loop), fd_(fd), w_(w) {}
    ~WatchHandle() override {
        ::epoll_ctl(loop_.epfd, EPOLL_CTL_DEL, fd_, nullptr);
        w_->registered = false;
        loop_.retire(std::unique_ptr<Watched>(w_));
    }
    void want(unsigned events) override {
        epoll_event ev{};
        ev.events = epoll_events(events);
        ev.data.ptr = static_cast<Watched*>(w_);
        // A number closed and opened again since (libcurl may say so late)
        // has left the set with the close: it joins it again.
        if (::epoll_ctl(loop_.epfd, EPOLL_CTL_MOD, fd_, &ev) != 0 && errno == ENOENT)
            ::epoll_ctl(loop_.epfd, EPOLL_CTL_ADD, fd_, &ev);
    }

private:
    Loop& loop_;
    int fd_;
    FdWatch* w_;
};

class LoopTimer final : public EventLoop::Timer {
public:
    struct State {
        explicit State(asio::io_context& io) : timer(io) {}
        asio::steady_timer timer;
        std::function<void()> fn;
        bool live = true;
    };
    explicit LoopTimer(std::shared_ptr<State> st) : st_(std::move(st)) {}
    ~LoopTimer() override {
        st_->live = false;
        st_->timer.cancel();
    }

private:
    std::shared_ptr<State> st_;
};

}  // namespace

void Loop::post(std::function<void()> fn) { asio::post(ctx, std::move(fn)); }

// The one place where a suspended task goes on: a request's task through its
// connection (which reads on once the request is over), any other directly.
void Loop::resume_soon(platform::task::Task& t) {
    asio::post(ctx, [anchor = t.anchor()] {
        platform::task::Task* task = *anchor;
        if (!task || !task->started() || task->finished()) return;
        if (auto* c = static_cast<Conn*>(task->owner()))
            c->resume_request(true);
        else
            task->resume();
    });
}

std::unique_ptr<EventLoop::Watch> Loop::watch(int fd, unsigned events, std::function<void(unsigned)> ready) {
    auto w = std::make_unique<FdWatch>();
    w->ready = std::move(ready);
    epoll_event ev{};
    ev.events = epoll_events(events);
    ev.data.ptr = static_cast<Watched*>(w.get());
    if (::epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev) != 0)
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    w->registered = true;
    return std::make_unique<WatchHandle>(*this, fd, w.release());
}

std::unique_ptr<EventLoop::Timer> Loop::after(std::chrono::nanoseconds d, std::function<void()> fn) {
    auto st = std::make_shared<LoopTimer::State>(ctx);
    st->fn = std::move(fn);
    st->timer.expires_after(d);
    st->timer.async_wait([st](const boost::system::error_code& ec) {
        if (ec || !st->live) return;
        st->live = false;
        auto fn = std::move(st->fn);
        fn();
    });
    return std::make_unique<LoopTimer>(std::move(st));
}

void Loop::start() {
    thread = std::thread([this] {
        block_sigpipe_for_good();
        set_current(this);
        for (;;) {
            try {
                ctx.run();
                return;  // stopped
            } catch (const std::exception& e) {
                // Resources ran out inside a completion (memory, descriptors):
                // that connection is lost, the loop goes on.
                log_server_error(std::string("http: ") + e.what());
            }
        }
    });
}

void Loop::open(std::shared_ptr<Conn> c) {
    if (!c->register_events()) {
        log_server_error("http: epoll_ctl: " + errno_text(errno));
        return;  // the connection goes with `c`
    }
    Conn& conn = *c;
    conns.emplace(&conn, std::move(c));
    open_count.store(conns.size(), std::memory_order_relaxed);
    if (conns.size() > peak_count.load(std::memory_order_relaxed))
        peak_count.store(conns.size(), std::memory_order_relaxed);
    move_between(conn, Between::idle);
}

void Loop::move_between(Conn& c, Between to) {
    if (to == c.between_) return;
    if (c.between_ != Between::no) {
        ConnList& from = c.between_ == Between::idle ? idle : heads;
        if (c.between_prev)
            c.between_prev->between_next = c.between_next;
        else
            from.first = c.between_next;
        if (c.between_next)
            c.between_next->between_prev = c.between_prev;
        else
            from.last = c.between_prev;
        c.between_prev = c.between_next = nullptr;
    }
    if (to != Between::no) {
        ConnList& list = to == Between::idle ? idle : heads;
        c.between_prev = list.last;
        if (list.last)
            list.last->between_next = &c;
        else
            list.first = &c;
        list.last = &c;
    }
    c.between_ = to;
}

// The connection is closed: the loop lets go of it, after the batch that may
// still name it.
void Loop::forget(Conn& c) {
    move_between(c, Between::no);
    auto it = conns.find(&c);
    if (it == conns.end()) return;
    closed.push_back(std::move(it->second));
    conns.erase(it);
    open_count.store(conns.size(), std::memory_order_relaxed);
    // Outside a batch nothing else frees it soon: a handler of its own does.
    if (!in_batch && closed.size() == 1) asio::post(ctx, [this] { closed.clear(); });
    if (conns.empty()) {
        std::lock_guard lk(srv.life_mu);
        srv.life_cv.notify_all();
    }
}

void Loop::retire(std::unique_ptr<Watched> w) {
    if (in_batch)
        dropped.push_back(std::move(w));
    else
        w.reset();  // nothing later in a batch can name it
}

void Loop::after_batch() {
    in_batch = false;
    closed.clear();
    dropped.clear();
}

void Loop::arm_ready() {
    ready->async_wait(asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code& ec) {
        if (!ec) on_ready();
    });
}

// Under load more are ready by the time a batch is served: look again after
// it, and wait through Asio (a re-arm and a wait of its own) only once a look
// finds none.
void Loop::on_ready() {
    epoll_event events[256];
    int n = ::epoll_wait(epfd, events, 256, 0);
    in_batch = true;
    for (int i = 0; i < n; ++i) {
        Watched* w = static_cast<Watched*>(events[i].data.ptr);
        if (w->registered) w->on_event(events[i].events);
    }
    after_batch();
    if (n > 0)
        asio::post(ctx, [this] { on_ready(); });
    else
        arm_ready();
}

void Loop::make_room(std::size_t count) {
    for (; count > 0 && idle.first; --count) idle.first->close_now();
    // A head still arriving holds a descriptor as an idle connection does; a
    // client that trickles one must not keep every new client out.
    for (; count > 0 && heads.first; --count) heads.first->close_now();
    closed.clear();
}

// Forgotten connections stay in `closed` until the end, so the pointers
// taken here stay good while some of them close.
void Loop::evict_heads() {
    std::vector<Conn*> holding;
    for (auto& [c, owned] : conns)
        if (c->head_bytes() > 0) holding.push_back(c);
    std::sort(holding.begin(), holding.end(), [](Conn* a, Conn* b) { return a->head_bytes() > b->head_bytes(); });
    const std::size_t target = srv.options.max_pending_head_bytes / 4 * 3;
    for (Conn* c : holding) {
        if (srv.head_bytes.load(std::memory_order_relaxed) <= target) break;
        c->evict_head();
    }
    closed.clear();
}

void Loop::shut_all() {
    std::vector<Conn*> all;
    for (auto& [c, owned] : conns) all.push_back(c);
    for (Conn* c : all) c->shut();
    closed.clear();
}

}  // namespace platform::http
