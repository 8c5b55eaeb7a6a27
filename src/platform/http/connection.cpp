#include "platform/http/connection.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "platform/http/own_answer.h"
#include "platform/http/panic_trace.h"
#include "platform/http/server_log.h"
#include "platform/http/server_state.h"
#include "platform/http/throw_trace.h"
#include "platform/task/task.h"

namespace platform::http {

namespace {

constexpr std::size_t kScratchBytes = 64 * 1024;
constexpr std::size_t kBodyReadBytes = 16 * 1024;  // one socket read while a body arrives
constexpr auto kLingerTime = std::chrono::milliseconds(500);  // how long a closing connection drains input
constexpr std::size_t kPanicTraceBytes = 64 * 1024;
constexpr std::uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP | EPOLLET;

char* scratch() {
    thread_local std::unique_ptr<char[]> buf(new char[kScratchBytes]);
    return buf.get();
}

}  // namespace

Conn::Conn(ServerState& s, Loop& l, int f, std::string r)
    : srv(s), loop(l), fd(f), remote(std::move(r)), reader_(s.options.max_header_bytes) {}

Conn::~Conn() { ::close(fd); }

bool Conn::register_events() {
    epoll_event ev{};
    ev.events = kReadEvents;
    ev.data.ptr = static_cast<platform::loop::Watched*>(this);
    if (::epoll_ctl(loop.epoll_fd(), EPOLL_CTL_ADD, fd, &ev) != 0) return false;
    registered = true;
    return true;
}

void Conn::on_event(std::uint32_t events) {
    if (phase_ == Phase::closed) return;
    const bool gone = events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR);
    if (gone) peer_done_ = true;
    if (task_) {
        // Bytes of a next request wait until this one is over; only the
        // wait the task is in goes on.
        bool ready = (waiting_ == Wait::readable && (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) ||
                     (waiting_ == Wait::writable && (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)));
        if (ready)
            ready_.set();
        else if (gone)
            cancel_if_client_gone();
        return;
    }
    if (phase_ == Phase::lingering) {
        drain();
        return;
    }
    on_readable();
}

void Conn::on_readable() {
    // What an earlier request left (pipelined bytes) comes first.
    if (!pending_.empty()) {
        if (!process(pending_, false) || task_) return;
    }
    char* buf = scratch();
    for (;;) {
        ssize_t n = ::recv(fd, buf, kScratchBytes, 0);
        if (n == 0) {  // the peer closed
            close_now();
            return;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) close_now();  // reset or another failure
            return;  // registered edge-triggered: the next bytes wake us
        }
        // Input stays in the thread's scratch buffer; only the unparsed tail
        // of a request still arriving is copied to the connection.
        bool ok;
        if (pending_.empty()) {
            ok = process(std::string_view(buf, std::size_t(n)), true);
        } else {
            pending_.append(buf, std::size_t(n));
            ok = process(pending_, false);
        }
        if (!ok || task_) return;
        // A short read empties the socket's queue; the next bytes bring a new
        // edge. An end of input that came with this edge brings none: read on.
        if (std::size_t(n) < kScratchBytes && !peer_done_) return;
    }
}

void Conn::keep_rest(std::string_view in, std::size_t off, bool from_scratch) {
    if (from_scratch)
        pending_.assign(in.substr(off));
    else if (off > 0)
        pending_.erase(0, off);
    if (pending_.empty() && pending_.capacity() > 64)
        std::string().swap(pending_);
    else if (pending_.capacity() > 2 * pending_.size() + 4096)
        pending_.shrink_to_fit();
}

bool Conn::process(std::string_view in, bool from_scratch) {
    std::size_t off = 0;
    for (;;) {
        std::string_view rest = in.substr(off);
        std::size_t used = 0;
        auto head = rest.empty() ? RequestReader::Head::need_more : reader_.read_head(rest, used);
        if (head == RequestReader::Head::refused) {
            refuse(reader_.refusal());
            return false;
        }
        if (head == RequestReader::Head::need_more) {
            keep_rest(in, off + used, from_scratch);
            set_between(pending_.empty() ? Between::idle : Between::head);
            update_head_bytes();
            return true;
        }
        keep_rest(in, off + used, from_scratch);
        set_between(Between::no);
        if (!start_request()) return false;
        if (task_) return true;  // suspended: the loop resumes it
        if (!keep_after_) {
            close_gracefully();
            return false;
        }
        // The request may have read body bytes from `pending_`: go on from there.
        in = pending_;
        from_scratch = false;
        off = 0;
    }
}

bool Conn::start_request() {
    Request& req = reader_.request();
    req.remote_addr = remote;
    req.body_reader = reader_.body_finished() ? nullptr : static_cast<BodyReader*>(this);
    body_read_ = 0;
    read_error_.clear();
    keep_after_ = false;
    try {
        sender_ = std::make_unique<ResponseSender>(static_cast<Sink&>(*this), req, reader_.info().keep_alive);
        task_ = std::make_unique<platform::task::Task>([this] { serve_in_task(); }, &loop, this);
    } catch (const std::bad_alloc&) {
        // No memory or no mapping for a stack: this connection is lost, the
        // others go on.
        log_server_error("http: cannot serve " + remote + ": out of memory for a request");
        sender_.reset();
        close_now();
        return false;
    }
    resume_request(false);
    if (phase_ != Phase::closed) update_head_bytes();
    return phase_ != Phase::closed;
}

// `from_loop`: resumed by an event, so what follows the request is read
// here; otherwise process() goes on with it.
void Conn::resume_request(bool from_loop) {
    if (!task_) return;
    auto keep = shared_from_this();  // the task may end the connection
    task_->resume();
    if (!task_->finished()) {
        cancel_if_client_gone();
        return;
    }
    end_request();
    if (!from_loop || phase_ == Phase::closed) return;
    if (!keep_after_) {
        close_gracefully();
        return;
    }
    on_readable();
}

void Conn::end_request() {
    task_.reset();
    sender_.reset();
    waiting_ = Wait::none;
    if (watching_out_ && registered) {
        epoll_event ev{};
        ev.events = kReadEvents;
        ev.data.ptr = static_cast<platform::loop::Watched*>(this);
        ::epoll_ctl(loop.epoll_fd(), EPOLL_CTL_MOD, fd, &ev);
        watching_out_ = false;
    }
    reader_.next_request();
}

void Conn::serve_in_task() {
    ResponseSender& w = *sender_;
    bool keep = false;
    if (serve_own_answer(w, reader_.request(), reader_.info())) {
        keep = w.finish();
    } else {
        throw_trace::Record thrown;  // on this request's own stack
        throw_trace::arm(thrown);
        try {
            srv.handler(w, reader_.request());
            throw_trace::disarm();
            keep = w.finish();
        } catch (const std::exception& e) {
            log_panic(e.what(), thrown);
        } catch (...) {
            log_panic("unknown exception", thrown);
        }
        throw_trace::disarm();
    }
    keep_after_ = keep && !w.broken() && reader_.body_finished();
}

// A client that closed or half-closed its connection while its request waits
// on something other than this socket (the back-end, a timer) is gone: the
// wait is cancelled, as a proxy abandons an upstream request when its client
// leaves. Nothing is logged, as for any write to a client that has gone.
void Conn::cancel_if_client_gone() {
    if (peer_done_ && waiting_ == Wait::none && task_ && !task_->finished()) task_->cancel();
}

// "http: panic serving ADDR: WHAT" and the stack where it was thrown.
void Conn::log_panic(const std::string& what, const throw_trace::Record& thrown) {
    throw_trace::disarm();
    std::string trace = throw_trace::last(thrown, kPanicTraceBytes);
    if (trace.empty()) trace = stack_trace(kPanicTraceBytes);
    log_server_error("http: panic serving " + remote + ": " + what + "\n" + trace);
}

// --- waiting ----------------------------------------------------------------

bool Conn::wait(Wait what) {
    platform::task::Task* t = platform::task::Task::current();
    // Only the request's own task waits on this socket: a handler that
    // writes from a thread or task of its own gets a failed write.
    if (!t || t != task_.get()) return false;
    if (t->cancelled() || phase_ == Phase::closed) return false;
    if (what == Wait::writable && !watching_out_) {
        // Writability joins the registration while the request runs; adding
        // it reports the current state at once if the buffer has room again.
        epoll_event ev{};
        ev.events = kReadEvents | EPOLLOUT;
        ev.data.ptr = static_cast<platform::loop::Watched*>(this);
        if (::epoll_ctl(loop.epoll_fd(), EPOLL_CTL_MOD, fd, &ev) != 0) return false;
        watching_out_ = true;
    }
    // The caller's last try found the socket not ready: whatever was set
    // before it is stale (edges come only while the task is suspended).
    ready_.reset();
    waiting_ = what;
    auto outcome = ready_.wait();
    waiting_ = Wait::none;
    return outcome == platform::task::Event::Outcome::set && !t->cancelled() && phase_ != Phase::closed;
}

bool Conn::recv_more() {
    std::size_t old = pending_.size();
    for (;;) {
        pending_.resize(old + kBodyReadBytes);
        ssize_t n = ::recv(fd, pending_.data() + old, kBodyReadBytes, 0);
        if (n > 0) {
            pending_.resize(old + std::size_t(n));
            return true;
        }
        pending_.resize(old);
        if (n == 0) {
            peer_done_ = true;
            return false;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!wait(Wait::readable)) return false;
    }
}

// --- writing ----------------------------------------------------------------

bool Conn::send(struct iovec* iov, int count) { return send_all(fd, iov, count, false, this); }

bool Conn::send_before_file(struct iovec* iov, int count) { return send_all(fd, iov, count, true, this); }

bool Conn::send_file(int file_fd, std::uint64_t offset, std::uint64_t count) {
    return send_file_all(fd, file_fd, offset, count, this);
}

// Settles what the handler left of the body before its answer's header goes out.
HeaderDecision Conn::before_header(bool answer_closes) {
    HeaderDecision d;
    switch (reader_.settle(answer_closes, pending_, [this] { return recv_more(); })) {
        case RequestReader::Settled::keep: break;
        case RequestReader::Settled::close: d.close = true; break;
        case RequestReader::Settled::close_announced:
            d.close = true;
            d.announce_close = true;
            break;
        case RequestReader::Settled::malformed:
            // The body could not be framed, as the handler read it or as it
            // is read now: the stream is unreadable, refused as a bad head
            // would be, in place of the answer.
            send_all(fd, bad_request(reader_.body_error()).bytes(), this);
            d.abandon = true;
            d.close = true;
            break;
    }
    return d;
}

// --- reading the body -------------------------------------------------------

std::ptrdiff_t Conn::read(char* buf, std::size_t n) {
    if (!read_error_.empty()) return -1;
    if (n == 0) return 0;
    if (sender_ && !sender_->header_written() && reader_.take_continue()) {
        if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n", this)) {
            read_error_ = "http: client is gone";
            return -1;
        }
    }
    for (;;) {
        body_chunk_.clear();
        std::size_t used = 0;
        auto st = reader_.read_body(pending_, used, body_chunk_, n);
        if (used > 0) pending_.erase(0, used);
        switch (st) {
            case RequestReader::Body::data:
                std::memcpy(buf, body_chunk_.data(), body_chunk_.size());
                body_read_ += body_chunk_.size();
                if (body_read_ > srv.options.max_body_bytes) {
                    read_error_ = "http: request body too large";
                    return -1;
                }
                return std::ptrdiff_t(body_chunk_.size());
            case RequestReader::Body::end: return 0;
            case RequestReader::Body::error: read_error_ = reader_.body_error(); return -1;
            case RequestReader::Body::need_more: break;
        }
        if (!recv_more()) {
            read_error_ = "unexpected EOF";
            return -1;
        }
    }
}

// --- ending -----------------------------------------------------------------

void Conn::refuse(const Refusal& r) {
    // Nothing else is in flight: one send, never a wait for a client that
    // does not read.
    std::string bytes = r.bytes();
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close_gracefully();
}

void Conn::evict_head() {
    if (phase_ != Phase::open || task_ || counted_head_ == 0) return;
    refuse(refusal(431));
}

// Half-closes, then reads and drops what the client still sends for a short
// while, so that its unread bytes do not turn our last answer into a reset.
void Conn::close_gracefully() {
    if (phase_ == Phase::closed) return;
    std::string().swap(pending_);
    phase_ = Phase::lingering;
    set_between(Between::no);
    update_head_bytes();
    ::shutdown(fd, SHUT_WR);
    // The timer goes with the connection, so it never outlives it.
    linger_ = loop.after(kLingerTime, [this] {
        linger_over_ = true;
        close_now();
    });
    drain();
}

void Conn::drain() {
    if (linger_over_) {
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

void Conn::close_now() {
    if (phase_ == Phase::closed) return;
    if (task_ && !task_->finished()) {
        // Not while a request runs on this connection's frames: it ends first.
        shut();
        return;
    }
    phase_ = Phase::closed;
    set_between(Between::no);
    std::string().swap(pending_);
    update_head_bytes();
    linger_.reset();
    if (registered) {
        ::epoll_ctl(loop.epoll_fd(), EPOLL_CTL_DEL, fd, nullptr);
        registered = false;
        loop.forget(*this);
    }
}

void Conn::shut() {
    ::shutdown(fd, SHUT_RDWR);
    if (task_ && !task_->finished()) {
        task_->cancel();
        resume_request(false);
        if (task_) return;  // still running: it ends on its own
    }
    close_now();
}

// --- bookkeeping ------------------------------------------------------------

void Conn::set_between(Between b) { loop.move_between(*this, b); }

void Conn::update_head_bytes() {
    // The memory held, not just the bytes: a growing head's buffer is larger.
    std::size_t now = (phase_ != Phase::open || task_ || pending_.empty()) ? 0 : pending_.capacity();
    if (now == counted_head_) return;
    std::ptrdiff_t delta = std::ptrdiff_t(now) - std::ptrdiff_t(counted_head_);
    counted_head_ = now;
    srv.note_head_bytes(delta);
}

}  // namespace platform::http
