#include "platform/task/output.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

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

static_assert(sizeof(sigset_t) <= sizeof(unsigned long[16]));

void block_sigpipe_for_good() {
    sigset_t s = pipe_set();
    if (pthread_sigmask(SIG_BLOCK, &s, nullptr) == 0) tls_blocked_for_good = true;
}

bool sigpipe_blocked_for_good() { return tls_blocked_for_good; }

PipeSignalHeld::PipeSignalHeld() {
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
