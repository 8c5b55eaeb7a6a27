/*
 * Gets bytes out to a descriptor without a broken pipe ending the process, and keeps lines from
 * tasks, loop threads and plain threads in order on one output. A caller writes directly when
 * nothing is ahead of it; what the output refuses goes to a queue that one detached thread drains
 * with blocking writes. The mutex is released during I/O, when busy_ alone marks the output as
 * taken. A waiting caller lends the queue a pointer to an Event on its own stack.
 */
#include "platform/task/output.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/task/event.h"
#include "platform/task/task.h"

namespace platform::task {

namespace {
thread_local bool tls_blocked_for_good = false;

sigset_t pipe_set() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    return s;
}
}  // namespace

// The header keeps the mask as raw longs and the bytes are copied in and out, so a larger sigset_t
// would overrun old_.
static_assert(sizeof(sigset_t) <= sizeof(unsigned long[16]));

void block_sigpipe_for_good() {
    sigset_t s = pipe_set();
    if (pthread_sigmask(SIG_BLOCK, &s, nullptr) == 0) tls_blocked_for_good = true;
}

bool sigpipe_blocked_for_good() { return tls_blocked_for_good; }

PipeSignalHeld::PipeSignalHeld() {
    // Leaving held_ false here makes the destructor keep the mask as it is; it still drains the
    // signal if broke() was called.
    if (tls_blocked_for_good) return;
    sigset_t s = pipe_set(), old;
    pthread_sigmask(SIG_BLOCK, &s, &old);
    std::memcpy(old_, &old, sizeof old);
    held_ = true;
}

PipeSignalHeld::~PipeSignalHeld() {
    if (broke_) {
        // The signal a broken pipe raised on this thread (blocked, so still
        // pending) would end the process the moment anyone unblocks it.
        sigset_t s = pipe_set();
        timespec zero{0, 0};
        // The zero timeout makes this a poll: once no SIGPIPE is pending the call returns -1 and
        // the loop ends.
        while (sigtimedwait(&s, nullptr, &zero) == SIGPIPE) {}
    }
    if (held_) {
        sigset_t old;
        std::memcpy(&old, old_, sizeof old);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
}

bool write_fully(int fd, std::string_view data) {
    if (data.empty()) return true;
    // A socket says so per call (no signal, no mask); anything else needs the
    // signal held while it writes.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    // Only the first send can find this out, and it has written nothing by then, so the write loop
    // starts from the whole of the data.
    if (n < 0 && errno == ENOTSOCK) {
        PipeSignalHeld held;
        while (!data.empty()) {
            n = ::write(fd, data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EPIPE) held.broke();
                return false;
            }
            data.remove_prefix(std::size_t(n));
        }
        return true;
    }
    for (;;) {
        if (n < 0) {
            if (errno != EINTR) return false;
        } else {
            data.remove_prefix(std::size_t(n));
            if (data.empty()) return true;
        }
        n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    }
}

}  // namespace platform::task

namespace platform::task {

namespace {

// The numbers follow the order of LineWriter::Kind, which is private and so cannot be named here;
// reorder both together. A descriptor that fstat rejects counts as other.
int kind_of(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return 2;
    if (S_ISSOCK(st.st_mode)) return 0;
    if (S_ISFIFO(st.st_mode)) return 1;
    return 2;
}

}  // namespace

LineWriter::LineWriter(int fd) : fd_(fd), kind_(Kind(kind_of(fd))) {}

// Lines already queued go to the new descriptor as well, since the writer thread reads fd_ afresh
// for each entry.
void LineWriter::set_fd(int fd) {
    std::lock_guard lk(mu_);
    fd_ = fd;
    kind_ = Kind(kind_of(fd));
}

// Runs without mu_, under the caller's busy_. A result short of the line's size means the rest
// must be queued. With a PIPE_BUF of 4096, a 10000-byte line whose pipe fills after one chunk
// returns 4096, and write() queues the other 5904.
std::size_t LineWriter::write_now(std::string_view line) const {
    std::size_t done = 0;
    switch (kind_) {
        case Kind::socket:
            while (done < line.size()) {
                ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n >= 0) {
                    done += std::size_t(n);
                    continue;
                }
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return done;
                return line.size();  // lost
            }
            return done;
        case Kind::pipe: {
            // A pipe that polls writable has room for one atomic write at
            // least, so a write of up to PIPE_BUF bytes cannot block.
            PipeSignalHeld held;
            while (done < line.size()) {
                pollfd p{fd_, POLLOUT, 0};
                int r = ::poll(&p, 1, 0);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) return done;
                if (p.revents & (POLLERR | POLLNVAL)) return line.size();
                std::size_t chunk = std::min<std::size_t>(line.size() - done, PIPE_BUF);
                ssize_t n = ::write(fd_, line.data() + done, chunk);
                if (n >= 0) {
                    done += std::size_t(n);
                    continue;
                }
                if (errno == EINTR) continue;
                if (errno == EAGAIN) return done;
                if (errno == EPIPE) held.broke();
                return line.size();
            }
            return done;
        }
        case Kind::other: break;
    }
    // A file or a terminal: written as it is.
    (void)write_fully(fd_, line);
    return line.size();
}

void LineWriter::write(std::string_view line) {
    if (line.empty()) return;
    const bool in_task = Task::current() != nullptr;
    const bool on_loop = !in_task && EventLoop::current() != nullptr;
    std::unique_lock lk(mu_);
    bool first = false;  // what is left of it goes before everything queued
    // Both tests matter: a busy output or a waiting line means this one must queue, or it would
    // overtake or cut into another.
    if (!busy_ && queue_.empty()) {
        busy_ = true;
        lk.unlock();
        std::size_t done;
        if (in_task || on_loop) {
            done = write_now(line);
        } else {
            (void)write_fully(fd_, line);
            done = line.size();
        }
        lk.lock();
        busy_ = false;
        if (done == line.size()) {
            // Lines queued meanwhile did notify the writer, but it went back to sleep because
            // busy_ was set, so it has to be woken again.
            if (!queue_.empty()) work_.notify_one();
            return;
        }
        line.remove_prefix(done);
        first = true;
    }
    // A line whose start is already out is exempt, as dropping its tail would leave a torn line.
    // With 262000 bytes queued, a new 200-byte line makes 262200, over the bound of 262144, and is
    // dropped.
    if (on_loop && !first && queued_bytes_ + line.size() > kLoopQueueBytes) return;  // lost
    Event done;
    Entry e{std::string(line), on_loop ? nullptr : &done};
    queued_bytes_ += e.bytes.size();
    if (first)
        queue_.push_front(std::move(e));
    else
        queue_.push_back(std::move(e));
    if (!writer_started_) {
        writer_started_ = true;
        std::thread([this] { run_writer(); }).detach();
    }
    work_.notify_one();
    lk.unlock();
    if (on_loop) return;
    // After a cancelled wait the entry still points at this stack frame, so the pointer must be
    // cleared before returning.
    if (done.wait() == Event::Outcome::cancelled) forget_waiter(&done);
}

void LineWriter::forget_waiter(Event* done) {
    std::lock_guard lk(mu_);
    // The entry moves from queue_ to current_ under the lock, so looking in both places finds it
    // wherever it has got to.
    if (current_.done == done) current_.done = nullptr;
    for (Entry& e : queue_)
        if (e.done == done) e.done = nullptr;
}

void LineWriter::run_writer() {
    block_sigpipe_for_good();
    std::unique_lock lk(mu_);
    for (;;) {
        work_.wait(lk, [&] { return !busy_ && !queue_.empty(); });
        busy_ = true;
        // Kept in a member, not a local, so that forget_waiter can reach the entry while it is
        // being written.
        current_ = std::move(queue_.front());
        queue_.pop_front();
        queued_bytes_ -= current_.bytes.size();
        const int fd = fd_;
        lk.unlock();
        (void)write_fully(fd, current_.bytes);  // blocks while the output takes nothing
        lk.lock();
        busy_ = false;
        // Checked and set under mu_, so forget_waiter cannot return, and the Event vanish, between
        // the two.
        if (current_.done) current_.done->set();
        current_ = Entry{};
    }
}

}  // namespace platform::task
