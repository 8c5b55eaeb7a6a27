// Connection model.
//
// The server runs one io_context ("loop") per core. Accepted connections are
// spread over the loops round robin. Each loop has an epoll set of its own in
// which its connections stay registered, edge-triggered, for their whole life;
// the loop waits on that set as one descriptor, takes the ready connections in
// batches and runs each as a task. So waiting costs a connection no thread, no
// buffer and no system call per request. Bytes are read into a per-thread
// scratch buffer; only the unparsed tail of a request still arriving is kept
// with the connection.
//
// When a request is complete the thread that read it runs the handler right
// there and writes the answer with blocking sends, so a request costs no
// hand-off between threads. Handlers may block for as long as they like: a
// monitor thread checks every few milliseconds whether each loop still has a
// thread that is not stuck in a handler, and if not lends it one more from a
// pool of idle threads (or starts one). When a handler returns on a loop that
// has more than one thread, that thread goes back to the pool; pooled threads
// end after a while without work. The thread count thus follows the number of
// handlers blocked at once, not the number of connections.
#include <utility>  // before Asio: Boost 1.74 uses std::exchange without it

#include "platform/http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/http/panic_trace.h"
#include "platform/http/request_parser.h"
#include "platform/http/response_sender.h"
#include "platform/http/server_log.h"
#include "platform/http/socket_io.h"
#include "platform/http/throw_trace.h"

namespace platform::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto kMonitorTick = 2ms;
constexpr int kMonitorIdleTicks = 500;          // park after ~1 s without handlers
constexpr auto kIdleThreadLifetime = 30s;       // pooled threads end after this long unused
constexpr std::size_t kScratchBytes = 64 * 1024;
constexpr std::size_t kOptionsBodyLimit = 4096;
constexpr auto kLingerTime = 500ms;             // how long a closing connection drains input
constexpr std::size_t kPanicTraceBytes = 64 * 1024;

unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

// "127.0.0.1:53422" or "[::1]:53422"; IPv4-mapped addresses as IPv4.
std::string peer_text(const sockaddr_storage& ss) {
    char host[INET6_ADDRSTRLEN] = "";
    unsigned port = 0;
    if (ss.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
        ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
        port = ntohs(a.sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
    port = ntohs(a.sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
        ::inet_ntop(AF_INET, reinterpret_cast<const unsigned char*>(&a.sin6_addr) + 12, host, sizeof host);
        return std::string(host) + ":" + std::to_string(port);
    }
    ::inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

std::string endpoint_text(const tcp::endpoint& ep) {
    auto addr = ep.address();
    if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
    if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
    return addr.to_string() + ":" + std::to_string(ep.port());
}

bool is_temporary_accept_error(int err) {
    switch (err) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case ECONNABORTED:
        case EAGAIN:
        case EINTR:
        case EPROTO:
        case EPERM:
        case ETIMEDOUT:
            return true;
        default:
            return false;
    }
}

struct FdSink final : Sink {
    int fd;
    explicit FdSink(int f) : fd(f) {}
    bool send(struct iovec* iov, int count) override { return send_all(fd, iov, count); }
    bool send_before_file(struct iovec* iov, int count) override { return send_all(fd, iov, count, true); }
    bool send_file(int file_fd, std::uint64_t offset, std::uint64_t count) override {
        return send_file_all(fd, file_fd, offset, count);
    }
};

}  // namespace

struct Loop;
struct Conn;

struct Worker {
    std::atomic<std::uint64_t> epoch{0};  // odd while running a request
    std::uint64_t seen = 0;               // the monitor's last reading
    Loop* assigned = nullptr;             // set by the monitor for an idle worker
    Loop* loop = nullptr;                 // the loop being run
    std::atomic<bool> leave{false};       // leave the loop after the current handler
    bool exited = false;
    std::condition_variable cv;
    std::thread thread;
};

struct Loop {
    // The open connections. The lock is also held while taking events from
    // `epfd`, so that an event never names a connection already closed.
    std::mutex conns_mu;
    Conn* conns = nullptr;  // intrusive list
    std::size_t conn_count = 0;
    std::condition_variable conns_cv;
    int epfd = -1;          // the loop's connections, edge-triggered

    std::atomic<int> members{0};        // threads running this loop
    std::vector<Worker*> running;       // guarded by ServerState::sched_mu
    asio::io_context ctx;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;

    std::optional<asio::posix::stream_descriptor> ready;  // `epfd` as Asio waits on it

    Loop() : ctx(), guard(ctx.get_executor()) {
        // Every descriptor a loop needs is opened now, not in the middle of
        // an accept that may find them used up.
        asio::steady_timer timer(ctx);
        epfd = ::epoll_create1(EPOLL_CLOEXEC);
        if (epfd < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
        ready.emplace(ctx, epfd);
    }
};

thread_local Worker* tls_worker = nullptr;

struct ServerState {
    Handler handler;
    ServerOptions options;
    std::vector<std::unique_ptr<Loop>> loops;
    std::vector<tcp::acceptor> acceptors;
    std::vector<std::string> listen_texts;  // "[::]:8081" per acceptor, for accept errors
    std::atomic<std::size_t> next_loop{0};

    // Thread scheduling.
    std::mutex sched_mu;
    std::condition_variable monitor_cv;
    std::list<std::unique_ptr<Worker>> workers;
    std::vector<Worker*> idle;
    std::atomic<bool> monitor_parked{false};
    bool stopping = false;
    std::thread monitor;

    // Lifecycle.
    std::mutex life_mu;
    std::condition_variable life_cv;
    bool serving = false;
    bool finished = false;
    bool torn_down = false;
    bool teardown_done = false;
    std::string fatal;
    std::thread background;

    ServerState(Handler h, ServerOptions o) : handler(std::move(h)), options(o) {
        unsigned n = options.io_threads ? options.io_threads : usable_cores();
        for (unsigned i = 0; i < n; ++i) loops.push_back(std::make_unique<Loop>());
    }

    // --- threads ---------------------------------------------------------
    void worker_main(Worker* w);
    void monitor_main();
    void lend_thread(Loop* loop);  // sched_mu held
    void request_begin();
    void request_end();

    // --- accepting and readiness -----------------------------------------
    std::vector<std::chrono::milliseconds> accept_delay;  // per acceptor: the current back-off
    void arm_accept(std::size_t index);
    void on_acceptable(std::size_t index);
    void add_connection(int fd, const sockaddr_storage& peer);
    void arm_ready(Loop* loop);
    void on_ready(Loop* loop);
    void fail(std::string text);
    void teardown();
};

// One client connection. While open it owns itself (`self`); tasks running
// it hold references of their own, so it lives until the last of them ends.
struct Conn : std::enable_shared_from_this<Conn> {
    struct InFlight {
        Request request;
        HeadInfo info;
        std::optional<ChunkedDecoder> chunked;
        std::uint64_t remaining = 0;  // Content-Length bytes still to read
        bool discard = false;         // OPTIONS *: the body is read and dropped
        bool options_overflow = false;
    };
    // Scheduling: a readiness edge queues one task; an edge while it is queued
    // or running asks it to go round once more.
    enum : int { kIdle = 0, kQueued = 1, kAgain = 2 };

    ServerState* srv;
    Loop* loop;
    int fd;
    std::string remote;
    std::string pending;       // unparsed input kept between reads
    std::size_t scan = 0;      // find_head_end position within `pending`
    std::unique_ptr<InFlight> inflight;
    std::shared_ptr<Conn> self;  // set while registered; guarded by loop->conns_mu
    std::unique_ptr<asio::steady_timer> linger;
    std::atomic<int> sched{kIdle};
    bool closing = false;         // half-closed, draining what the client still sends
    std::atomic<bool> linger_over{false};
    std::atomic<bool> peer_done{false};  // the peer half-closed or failed: read on to the end
    Conn* prev = nullptr;
    Conn* next = nullptr;

    Conn(ServerState* s, Loop* l, int f, std::string r) : srv(s), loop(l), fd(f), remote(std::move(r)) {}
    ~Conn() { ::close(fd); }

    // Registers with the loop (list and epoll set); false when epoll refuses.
    bool open() {
        std::lock_guard lk(loop->conns_mu);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        ev.data.ptr = this;
        if (::epoll_ctl(loop->epfd, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
        self = shared_from_this();
        next = loop->conns;
        if (next) next->prev = this;
        loop->conns = this;
        ++loop->conn_count;
        return true;
    }

    // Unregisters; the object ends with the last task holding it.
    void close_now() {
        std::shared_ptr<Conn> keep;
        std::lock_guard lk(loop->conns_mu);
        if (!self) return;
        ::epoll_ctl(loop->epfd, EPOLL_CTL_DEL, fd, nullptr);
        if (prev) prev->next = next;
        else loop->conns = next;
        if (next) next->prev = prev;
        prev = next = nullptr;
        if (--loop->conn_count == 0) loop->conns_cv.notify_all();
        keep = std::move(self);
        if (linger) linger->cancel();
    }

    // Called with loop->conns_mu held, for a readiness edge.
    void wake(std::uint32_t events = EPOLLIN) {
        if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) peer_done.store(true, std::memory_order_release);
        int s = sched.load(std::memory_order_acquire);
        for (;;) {
            if (s == kIdle) {
                if (sched.compare_exchange_weak(s, kQueued, std::memory_order_acq_rel)) {
                    // Deferred: queued without a lock, run after this batch is taken.
                    asio::defer(loop->ctx, [c = self] { c->run(); });
                    return;
                }
            } else if (s == kQueued) {
                if (sched.compare_exchange_weak(s, kAgain, std::memory_order_acq_rel)) return;
            } else {
                return;
            }
        }
    }

    void run() {
        for (;;) {
            on_readable();
            int s = kQueued;
            if (sched.compare_exchange_strong(s, kIdle, std::memory_order_acq_rel)) return;
            sched.store(kQueued, std::memory_order_release);  // an edge came meanwhile
        }
    }

    void on_readable();
    // Parses and serves what `in` holds; returns the bytes used, or npos once
    // the connection is done with.
    std::size_t process(std::string_view in);
    bool start_request(std::string_view head);
    bool serve_request();
    void refuse(const Refusal& r);
    void log_panic(const std::string& what);
    void close_gracefully();
    void drain();
};

// --- connection -------------------------------------------------------------

void Conn::on_readable() {
    if (closing) {
        drain();
        return;
    }
    thread_local std::unique_ptr<char[]> scratch(new char[kScratchBytes]);
    for (;;) {
        // Input goes to the thread's scratch buffer; only the unparsed tail of
        // a request still arriving is copied to the connection, so that it
        // holds no more memory than the bytes it is waiting on.
        ssize_t n = ::recv(fd, scratch.get(), kScratchBytes, 0);
        if (n == 0) {  // the peer closed
            close_now();
            return;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) close_now();  // reset or another failure
            return;  // registered edge-triggered: the next bytes wake us
        }
        bool from_scratch = pending.empty();
        std::string_view in;
        if (from_scratch) {
            in = std::string_view(scratch.get(), size_t(n));
        } else {
            pending.append(scratch.get(), size_t(n));
            in = pending;
        }
        std::size_t used = process(in);
        if (used == std::string_view::npos) return;
        if (from_scratch) {
            pending.assign(in.substr(used));
        } else if (used > 0) {
            pending.erase(0, used);
        }
        if (pending.empty() && pending.capacity() > 64)
            std::string().swap(pending);
        else if (pending.capacity() > 2 * pending.size() + 4096)
            pending.shrink_to_fit();
        // A short read empties the socket's queue; the next bytes bring a new
        // edge. An end of input that came with this edge brings none: read on.
        if (size_t(n) < kScratchBytes && !peer_done.load(std::memory_order_acquire)) return;
    }
}

std::size_t Conn::process(std::string_view in) {
    std::size_t off = 0;
    for (;;) {
        if (!inflight) {
            if (off == in.size()) return off;
            std::string_view rest = in.substr(off);
            std::size_t end = find_head_end(rest, scan);
            if (end == 0) {
                if (rest.size() > srv->options.max_header_bytes) {
                    refuse(refusal(431));
                    return std::string_view::npos;
                }
                return off;
            }
            scan = 0;
            if (end > srv->options.max_header_bytes) {
                refuse(refusal(431));
                return std::string_view::npos;
            }
            off += end;
            if (!start_request(rest.substr(0, end))) return std::string_view::npos;
            // An answer to "100-continue" before waiting for a body not yet here.
            if (inflight && inflight->info.expect_continue && inflight->request.version >= 11 &&
                inflight->info.framing.kind != BodyFraming::Kind::none &&
                (inflight->info.framing.kind != BodyFraming::Kind::length || in.size() - off < inflight->remaining)) {
                if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return std::string_view::npos;
            }
        }

        InFlight& f = *inflight;
        if (f.chunked) {
            std::size_t used = 0;
            auto st = f.chunked->feed(in.substr(off), f.discard ? nullptr : &f.request.body, used);
            off += used;
            if (st == ChunkedDecoder::Status::need_more) return off;
            if (st == ChunkedDecoder::Status::error) {
                refuse(bad_request(f.chunked->error()));
                return std::string_view::npos;
            }
            if (st == ChunkedDecoder::Status::too_large) {
                if (!f.discard) {
                    refuse(refusal(413));
                    return std::string_view::npos;
                }
                f.options_overflow = true;
            }
        } else if (f.remaining > 0) {
            std::size_t take = std::size_t(std::min<std::uint64_t>(f.remaining, in.size() - off));
            if (!f.discard) f.request.body.append(in.substr(off, take));
            off += take;
            f.remaining -= take;
            if (f.remaining > 0) return off;
        }

        bool keep = serve_request();
        inflight.reset();
        if (!keep) {
            close_gracefully();
            return std::string_view::npos;
        }
    }
}

// Sets up `inflight` for a parsed head; false when the connection is done.
bool Conn::start_request(std::string_view head) {
    inflight = std::make_unique<InFlight>();
    InFlight& f = *inflight;
    if (auto r = parse_request_head(head, f.request, f.info)) {
        inflight.reset();
        refuse(*r);
        return false;
    }
    f.request.remote_addr = remote;
    f.discard = f.request.method == "OPTIONS" && f.request.target == "*";
    std::uint64_t limit = f.discard ? kOptionsBodyLimit : srv->options.max_body_bytes;

    if (f.info.expect_unknown) {
        // Answered at once, without reading a body.
        f.info.framing = {};
        return true;
    }
    switch (f.info.framing.kind) {
        case BodyFraming::Kind::none:
            break;
        case BodyFraming::Kind::length:
            if (f.info.framing.length > limit) {
                if (!f.discard) {
                    inflight.reset();
                    refuse(refusal(413));
                    return false;
                }
                f.options_overflow = true;  // answered, then the connection closes
                break;
            }
            f.remaining = f.info.framing.length;
            if (!f.discard) f.request.body.reserve(std::size_t(f.remaining));
            break;
        case BodyFraming::Kind::chunked:
            f.chunked.emplace(limit);
            break;
    }
    return true;
}

// Runs the handler (or the server's own answer); true to keep the connection.
bool Conn::serve_request() {
    InFlight& f = *inflight;
    FdSink sink(fd);
    ResponseSender w(sink, f.request, f.info.keep_alive && !f.options_overflow);
    srv->request_begin();
    bool keep = false;
    if (f.info.expect_unknown) {
        w.header().set("Connection", "close");
        w.write_header(417);
        w.finish();
    } else if (f.discard) {
        if (f.options_overflow) w.header().set("Connection", "close");
        w.header().set("Content-Length", "0");
        w.write_header(200);
        keep = w.finish();
    } else {
        throw_trace::arm();
        try {
            srv->handler(w, f.request);
            throw_trace::disarm();
            keep = w.finish();
        } catch (const std::exception& e) {
            log_panic(e.what());
        } catch (...) {
            log_panic("unknown exception");
        }
        throw_trace::disarm();
    }
    srv->request_end();
    return keep && !w.broken();
}

// "http: panic serving ADDR: WHAT" and the stack where it was thrown.
void Conn::log_panic(const std::string& what) {
    throw_trace::disarm();
    std::string trace = throw_trace::last(kPanicTraceBytes);
    if (trace.empty()) trace = stack_trace(kPanicTraceBytes);
    log_server_error("http: panic serving " + remote + ": " + what + "\n" + trace);
}

void Conn::refuse(const Refusal& r) {
    srv->request_begin();
    send_all(fd, r.bytes());
    srv->request_end();
    close_gracefully();
}

// Half-closes, then reads and drops what the client still sends for a short
// while, so that its unread bytes do not turn our last answer into a reset.
void Conn::close_gracefully() {
    pending.clear();
    closing = true;
    ::shutdown(fd, SHUT_WR);
    linger = std::make_unique<asio::steady_timer>(loop->ctx);
    linger->expires_after(kLingerTime);
    std::weak_ptr<Conn> weak = shared_from_this();
    linger->async_wait([weak](const boost::system::error_code& ec) {
        if (ec) return;
        if (auto c = weak.lock()) {
            c->linger_over.store(true, std::memory_order_release);
            std::lock_guard lk(c->loop->conns_mu);
            if (c->self) c->wake();
        }
    });
    drain();
}

void Conn::drain() {
    if (linger_over.load(std::memory_order_acquire)) {
        close_now();
        return;
    }
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        break;
    }
    close_now();
}

// --- threads ----------------------------------------------------------------

void ServerState::request_begin() {
    if (Worker* w = tls_worker) w->epoch.fetch_add(1, std::memory_order_release);
    if (monitor_parked.load(std::memory_order_relaxed)) {
        std::lock_guard lk(sched_mu);
        monitor_parked.store(false, std::memory_order_relaxed);
        monitor_cv.notify_one();
    }
}

void ServerState::request_end() {
    Worker* w = tls_worker;
    if (!w) return;
    w->epoch.fetch_add(1, std::memory_order_release);
    // Already counted out: it leaves once this completion is over, and the
    // requests it still serves meanwhile (pipelined) must not count it again.
    if (w->leave.load(std::memory_order_relaxed)) return;
    // A loop that was lent a thread gives one back as soon as a handler ends.
    Loop* loop = w->loop;
    int m = loop->members.load(std::memory_order_relaxed);
    while (m > 1 && !loop->members.compare_exchange_weak(m, m - 1, std::memory_order_relaxed)) {
    }
    if (m > 1) w->leave.store(true, std::memory_order_relaxed);
}

void ServerState::worker_main(Worker* w) {
    block_sigpipe_for_good();
    tls_worker = w;

    std::unique_lock lk(sched_mu);
    for (;;) {
        if (!w->assigned) {
            idle.push_back(w);
            w->cv.wait_for(lk, kIdleThreadLifetime, [&] { return w->assigned || stopping; });
            if (!w->assigned) {
                std::erase(idle, w);
                w->exited = true;
                return;
            }
        }
        Loop* loop = w->assigned;
        w->assigned = nullptr;
        lk.unlock();

        while (!w->leave.load(std::memory_order_relaxed)) {
            try {
                if (loop->ctx.run_one() == 0) break;  // stopped
            } catch (const std::exception& e) {
                // Resources ran out inside a completion (memory, descriptors):
                // that connection is lost, the loop goes on.
                log_server_error(std::string("http: ") + e.what());
            }
        }

        lk.lock();
        std::erase(loop->running, w);
        w->loop = nullptr;
        if (stopping || loop->ctx.stopped()) {
            w->exited = true;
            return;
        }
    }
}

// Gives `loop` one more thread: an idle one, or a new one.
void ServerState::lend_thread(Loop* loop) {
    loop->members.fetch_add(1, std::memory_order_relaxed);
    auto join = [&](Worker* w) {
        // Counted as a free thread of the loop from now on, before it runs.
        w->assigned = loop;
        w->loop = loop;
        w->leave.store(false, std::memory_order_relaxed);
        w->seen = w->epoch.load(std::memory_order_relaxed);
        loop->running.push_back(w);
    };
    if (!idle.empty()) {
        Worker* w = idle.back();
        idle.pop_back();
        join(w);
        w->cv.notify_one();
        return;
    }
    auto owned = std::make_unique<Worker>();
    Worker* w = owned.get();
    join(w);
    workers.push_back(std::move(owned));
    w->thread = std::thread([this, w] { worker_main(w); });
}

void ServerState::monitor_main() {
    std::unique_lock lk(sched_mu);
    int quiet_ticks = 0;
    while (!stopping) {
        if (monitor_parked.load(std::memory_order_relaxed)) {
            monitor_cv.wait(lk, [&] { return stopping || !monitor_parked.load(std::memory_order_relaxed); });
            quiet_ticks = 0;
            continue;
        }
        monitor_cv.wait_for(lk, kMonitorTick);
        if (stopping) break;
        bool activity = false;
        for (auto& loop : loops) {
            int free = 0;
            for (Worker* w : loop->running) {
                std::uint64_t e = w->epoch.load(std::memory_order_acquire);
                bool in_request = e & 1;
                if (e != w->seen || in_request) activity = true;
                bool stuck = in_request && e == w->seen;
                w->seen = e;
                if (!stuck && !w->leave.load(std::memory_order_relaxed)) ++free;
            }
            if (free == 0 && !loop->ctx.stopped()) lend_thread(loop.get());
        }
        // Join threads that ended on their own.
        for (auto it = workers.begin(); it != workers.end();) {
            if ((*it)->exited && (*it)->thread.joinable()) {
                Worker* w = it->get();
                lk.unlock();
                w->thread.join();
                lk.lock();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
        quiet_ticks = activity ? 0 : quiet_ticks + 1;
        if (quiet_ticks >= kMonitorIdleTicks) monitor_parked.store(true, std::memory_order_relaxed);
    }
}

// --- accepting --------------------------------------------------------------

void ServerState::arm_accept(std::size_t index) {
    acceptors[index].async_wait(tcp::acceptor::wait_read, [this, index](const boost::system::error_code& ec) {
        if (!ec) on_acceptable(index);
    });
}

void ServerState::on_acceptable(std::size_t index) {
    int listen_fd = acceptors[index].native_handle();
    for (int taken = 0; taken < 64; ++taken) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            accept_delay[index] = std::chrono::milliseconds(0);
            add_connection(fd, peer);
            continue;
        }
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) break;
        if (err == EINTR) continue;
        if (!is_temporary_accept_error(err)) {
            fail("accept tcp " + listen_texts[index] + ": accept4: " + errno_text(err));
            return;
        }
        auto& delay = accept_delay[index];
        delay = delay.count() == 0 ? 5ms : std::min<std::chrono::milliseconds>(delay * 2, 1000ms);
        log_server_error("http: Accept error: accept tcp " + listen_texts[index] + ": accept4: " + errno_text(err) +
                         "; retrying in " + go_duration(delay));
        auto timer = std::make_shared<asio::steady_timer>(acceptors[index].get_executor(), delay);
        timer->async_wait([this, index, timer](const boost::system::error_code& e) {
            if (!e && acceptors[index].is_open()) on_acceptable(index);
        });
        return;
    }
    arm_accept(index);
}

void ServerState::add_connection(int fd, const sockaddr_storage& peer) {
    int on = 1;
    int period = options.tcp_keepalive_seconds;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    if (period > 0) {
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &period, sizeof period);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &period, sizeof period);
    }
    Loop* loop = loops[next_loop.fetch_add(1, std::memory_order_relaxed) % loops.size()].get();
    std::shared_ptr<Conn> conn;
    try {
        conn = std::make_shared<Conn>(this, loop, fd, peer_text(peer));
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Registered edge-triggered: bytes the client already sent wake it at once.
    if (!conn->open()) log_server_error("http: epoll_ctl: " + errno_text(errno));
}

void ServerState::arm_ready(Loop* loop) {
    loop->ready->async_wait(asio::posix::stream_descriptor::wait_read, [this, loop](const boost::system::error_code& ec) {
        if (!ec) on_ready(loop);
    });
}

// Takes a batch of ready connections and queues each as a task on the loop.
// Under load more are ready by the time the batch is served: look again
// after it, and wait through Asio (a re-arm and a wait of its own) only
// once a look finds none.
void ServerState::on_ready(Loop* loop) {
    epoll_event events[256];
    int n;
    {
        std::lock_guard lk(loop->conns_mu);
        n = ::epoll_wait(loop->epfd, events, 256, 0);
        for (int i = 0; i < n; ++i) {
            Conn* c = static_cast<Conn*>(events[i].data.ptr);
            if (c->self) c->wake(events[i].events);
        }
    }
    if (n > 0)
        asio::defer(loop->ctx, [this, loop] { on_ready(loop); });
    else
        arm_ready(loop);
}

void ServerState::fail(std::string text) {
    std::lock_guard lk(life_mu);
    if (fatal.empty()) fatal = std::move(text);
    finished = true;
    life_cv.notify_all();
}

void ServerState::teardown() {
    {
        // One thread tears down; any other caller waits until it is over, so
        // that serve() never returns while stop() is still at work.
        std::unique_lock lk(life_mu);
        if (torn_down) {
            life_cv.wait(lk, [&] { return teardown_done; });
            return;
        }
        torn_down = true;
    }
    // Stop accepting, on the thread that owns the acceptors.
    if (!acceptors.empty() && serving) {
        std::promise<void> done;
        asio::post(loops[0]->ctx, [&] {
            boost::system::error_code ignored;
            for (auto& a : acceptors) a.close(ignored);
            done.set_value();
        });
        done.get_future().wait();
    } else {
        boost::system::error_code ignored;
        for (auto& a : acceptors) a.close(ignored);
    }
    // Wake every connection; each then ends on its own thread.
    for (auto& loop : loops) {
        std::lock_guard lk(loop->conns_mu);
        for (Conn* c = loop->conns; c; c = c->next) ::shutdown(c->fd, SHUT_RDWR);
    }
    for (auto& loop : loops) {
        std::unique_lock lk(loop->conns_mu);
        loop->conns_cv.wait_for(lk, 5s, [&] { return loop->conn_count == 0; });
    }
    {
        std::lock_guard lk(sched_mu);
        stopping = true;
        for (auto& loop : loops) {
            loop->guard.reset();
            loop->ctx.stop();
        }
        for (auto& w : workers) w->cv.notify_all();
        monitor_cv.notify_all();
    }
    if (monitor.joinable()) monitor.join();
    for (auto& w : workers)
        if (w->thread.joinable()) w->thread.join();
    workers.clear();
    // Connections still open (a handler that never returned): end their
    // self-ownership so that they go with the loops.
    for (auto& loop : loops) {
        std::vector<std::shared_ptr<Conn>> dropped;
        std::lock_guard lk(loop->conns_mu);
        for (Conn* c = loop->conns; c; c = c->next) dropped.push_back(std::move(c->self));
        loop->conns = nullptr;
    }
    std::lock_guard lk(life_mu);
    teardown_done = true;
    life_cv.notify_all();
}

// --- public -----------------------------------------------------------------

struct Server::Impl : ServerState {
    using ServerState::ServerState;
};

Server::Server(Handler handler, ServerOptions options) : impl_(std::make_unique<Impl>(std::move(handler), options)) {}

Server::~Server() {
    stop();
    if (impl_->background.joinable()) impl_->background.join();
}

std::error_code Server::listen(const std::string& address, std::uint16_t port, std::string* error_text) {
    auto& ctx = impl_->loops[0]->ctx;
    std::string where;
    if (address.empty())
        where = ":" + std::to_string(port);
    else if (address.find(':') != std::string::npos)
        where = "[" + address + "]:" + std::to_string(port);
    else
        where = address + ":" + std::to_string(port);

    auto failed = [&](const char* op, const boost::system::error_code& ec) {
        if (error_text) *error_text = "listen tcp " + where + ": " + op + ": " + errno_text(ec.value());
        return std::error_code(ec.value(), std::generic_category());
    };

    std::vector<tcp::endpoint> endpoints;
    boost::system::error_code ec;
    if (address.empty()) {
        endpoints.emplace_back(tcp::v6(), port);
    } else {
        auto addr = asio::ip::make_address(address, ec);
        if (!ec) {
            endpoints.emplace_back(addr, port);
        } else {
            tcp::resolver resolver(ctx);
            auto results = resolver.resolve(address, std::to_string(port), ec);
            if (ec || results.empty()) {
                if (error_text) *error_text = "listen tcp " + where + ": lookup " + address + ": no such host";
                return std::make_error_code(std::errc::address_not_available);
            }
            endpoints.push_back(results.begin()->endpoint());
        }
    }

    tcp::acceptor acceptor(ctx);
    tcp::endpoint ep = endpoints.front();
    acceptor.open(ep.protocol(), ec);
    if (ec && address.empty()) {
        // No IPv6 here: every IPv4 address then.
        ep = tcp::endpoint(tcp::v4(), port);
        acceptor.open(ep.protocol(), ec);
    }
    if (ec) return failed("socket", ec);
    if (ep.protocol() == tcp::v6() && address.empty()) acceptor.set_option(asio::ip::v6_only(false), ec);
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(ep, ec);
    if (ec && address.empty() && ep.protocol() == tcp::v6() &&
        (ec.value() == EADDRNOTAVAIL || ec.value() == EAFNOSUPPORT)) {
        // IPv6 switched off in the kernel: every IPv4 address then.
        boost::system::error_code ignored;
        acceptor.close(ignored);
        ep = tcp::endpoint(tcp::v4(), port);
        acceptor.open(ep.protocol(), ec);
        if (ec) return failed("socket", ec);
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        acceptor.bind(ep, ec);
    }
    if (ec) return failed("bind", ec);
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return failed("listen", ec);
    acceptor.non_blocking(true, ec);

    auto local = acceptor.local_endpoint(ec);
    std::string text = address.empty() ? (ep.protocol() == tcp::v6() ? "[::]:" : "0.0.0.0:") + std::to_string(local.port())
                                       : endpoint_text(local);
    impl_->listen_texts.push_back(text);
    impl_->acceptors.push_back(std::move(acceptor));
    if (error_text) error_text->clear();
    return {};
}

std::uint16_t Server::port() const {
    if (impl_->acceptors.empty()) return 0;
    boost::system::error_code ec;
    return impl_->acceptors.front().local_endpoint(ec).port();
}

std::string Server::serve() {
    Impl& s = *impl_;
    {
        std::lock_guard lk(s.life_mu);
        if (s.serving || s.torn_down) return "http: Server closed";
        if (s.acceptors.empty()) return "http: no listener";
        s.serving = true;
    }
    {
        std::lock_guard lk(s.sched_mu);
        for (auto& loop : s.loops) s.lend_thread(loop.get());
    }
    s.monitor = std::thread([&s] { s.monitor_main(); });
    s.accept_delay.assign(s.acceptors.size(), std::chrono::milliseconds(0));
    for (auto& loop : s.loops) asio::post(loop->ctx, [&s, l = loop.get()] { s.arm_ready(l); });
    for (std::size_t i = 0; i < s.acceptors.size(); ++i) asio::post(s.loops[0]->ctx, [&s, i] { s.arm_accept(i); });

    std::unique_lock lk(s.life_mu);
    s.life_cv.wait(lk, [&] { return s.finished; });
    std::string result = s.fatal;
    lk.unlock();
    s.teardown();
    return result;
}

void Server::start() {
    impl_->background = std::thread([this] { serve(); });
    // Let callers connect right away: serve() has posted the accepts once
    // `serving` is set; the listening socket already queues connections.
}

void Server::stop() {
    Impl& s = *impl_;
    bool was_serving;
    {
        std::lock_guard lk(s.life_mu);
        was_serving = s.serving;
        s.finished = true;
        s.life_cv.notify_all();
    }
    if (!was_serving) {
        // Not serving (yet): a later serve() returns at once; close the sockets.
        if (s.background.joinable()) {
            s.background.join();  // serve() ran or will see `finished`
        }
        s.teardown();
        return;
    }
    if (s.background.joinable() && s.background.get_id() != std::this_thread::get_id()) s.background.join();
    s.teardown();
}

}  // namespace platform::http
