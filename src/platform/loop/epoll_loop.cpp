#include "platform/loop/epoll_loop.h"

#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <system_error>

namespace platform::loop {

namespace asio = boost::asio;
using platform::task::EventLoop;

EpollLoop::EpollLoop() : guard_(ctx.get_executor()) {
    epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epfd_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
    ready_.emplace(ctx, epfd_);  // owns the set from here on
}

EpollLoop::~EpollLoop() {
    // Locals still watch and time through this loop as they go.
    drop_locals();
    dropped_.clear();
}

namespace {

// A descriptor's identity, which its number is not once it has been closed.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    static FileId of(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return {};
        return {st.st_dev, st.st_ino};
    }
    bool operator==(const FileId&) const = default;
};

// A descriptor watched for code outside the loop, level-triggered.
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
    WatchHandle(EpollLoop& loop, int fd, FdWatch* w) : loop_(loop), fd_(fd), id_(FileId::of(fd)), w_(w) {}
    ~WatchHandle() override {
        // Closed already and the number perhaps another's since: the close
        // took this one out of the set, and the other's stays.
        if (FileId::of(fd_) == id_) ::epoll_ctl(loop_.epoll_fd(), EPOLL_CTL_DEL, fd_, nullptr);
        w_->registered = false;
        loop_.retire(std::unique_ptr<Watched>(w_));
    }
    void want(unsigned events) override {
        epoll_event ev{};
        ev.events = epoll_events(events);
        ev.data.ptr = static_cast<Watched*>(w_);
        if (::epoll_ctl(loop_.epoll_fd(), EPOLL_CTL_MOD, fd_, &ev) == 0 || errno != ENOENT) return;
        // The number was closed and opened again (its owner says so late):
        // the descriptor it names now is the one wanted.
        if (::epoll_ctl(loop_.epoll_fd(), EPOLL_CTL_ADD, fd_, &ev) == 0) id_ = FileId::of(fd_);
    }

private:
    EpollLoop& loop_;
    int fd_;
    FileId id_;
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

void EpollLoop::post(std::function<void()> fn) { asio::post(ctx, std::move(fn)); }

void EpollLoop::resume_soon(platform::task::Task& t) {
    asio::post(ctx, [anchor = t.anchor()] {
        platform::task::Task* task = *anchor;
        if (task && task->started() && !task->finished()) task->resume();
    });
}

std::unique_ptr<EventLoop::Watch> EpollLoop::watch(int fd, unsigned events, std::function<void(unsigned)> ready) {
    auto w = std::make_unique<FdWatch>();
    w->ready = std::move(ready);
    epoll_event ev{};
    ev.events = epoll_events(events);
    ev.data.ptr = static_cast<Watched*>(w.get());
    if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) != 0)
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    w->registered = true;
    return std::make_unique<WatchHandle>(*this, fd, w.release());
}

std::unique_ptr<EventLoop::Timer> EpollLoop::after(std::chrono::nanoseconds d, std::function<void()> fn) {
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

void EpollLoop::run() {
    set_current(this);
    arm_ready();
    for (;;) {
        try {
            ctx.run();
            break;  // stopped
        } catch (const std::exception& e) {
            // Resources ran out inside a completion (memory, descriptors):
            // what it served is lost, the loop goes on.
            on_error(e);
        }
    }
    set_current(nullptr);
}

void EpollLoop::stop() {
    guard_.reset();
    ctx.stop();
}

void EpollLoop::retire(std::unique_ptr<Watched> w) {
    if (in_batch_)
        dropped_.push_back(std::move(w));
    else
        w.reset();  // nothing later in a batch can name it
}

void EpollLoop::arm_ready() {
    ready_->async_wait(asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code& ec) {
        if (!ec) on_ready();
    });
}

// Under load more are ready by the time a batch is served: look again after
// it, and wait through Asio (a re-arm and a wait of its own) only once a look
// finds none.
void EpollLoop::on_ready() {
    epoll_event events[256];
    int n = ::epoll_wait(epfd_, events, 256, 0);
    in_batch_ = true;
    for (int i = 0; i < n; ++i) {
        Watched* w = static_cast<Watched*>(events[i].data.ptr);
        if (w->registered) w->on_event(events[i].events);
    }
    in_batch_ = false;
    batch_over();
    dropped_.clear();
    if (n > 0)
        asio::post(ctx, [this] { on_ready(); });
    else
        arm_ready();
}

}  // namespace platform::loop
