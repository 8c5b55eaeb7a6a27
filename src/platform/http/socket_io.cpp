/*
 * Pushes whole buffers or file ranges through a socket, carrying on after short writes and
 * interrupted calls. When the socket is full, both loops turn to the waiter and resume where they
 * left off; a refusal, or no waiter, fails the write. After a failure part of the data may already
 * have gone out.
 */
#include "platform/http/socket_io.h"

#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/task/output.h"

namespace platform::http {

bool send_all(int fd, struct iovec* iov, int count, bool more, WriteWaiter* waiter) {
    const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
    // With nothing but empty buffers, sendmsg() is never called and the result is true.
    while (count > 0 && iov->iov_len == 0) {
        ++iov;
        --count;
    }
    while (count > 0) {
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = size_t(count);
        ssize_t n = ::sendmsg(fd, &msg, flags);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!waiter || !waiter->wait_writable()) return false;
                continue;
            }
            return false;
        }
        size_t left = size_t(n);
        // Drops the buffers sent in full and trims the next: with 10 and 20 bytes and 15 sent, the
        // second moves on by 5 and keeps 15. This changes the caller's iov array.
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return true;
}

bool send_all(int fd, std::string_view data, WriteWaiter* waiter) {
    iovec v{const_cast<char*>(data.data()), data.size()};
    return send_all(fd, &v, 1, false, waiter);
}

void block_sigpipe_for_good() { platform::task::block_sigpipe_for_good(); }

bool send_file_all(int sock_fd, int file_fd, std::uint64_t offset, std::uint64_t count, WriteWaiter* waiter) {
    // sendfile(2) has no MSG_NOSIGNAL: SIGPIPE is held while it runs (server
    // threads block it for good; others get their mask back).
    platform::task::PipeSignalHeld held;
    bool ok = true;
    off_t off = off_t(offset);
    while (count > 0) {
        size_t chunk = count > (1u << 30) ? (1u << 30) : size_t(count);
        // sendfile() advances `off` itself, so a retry continues at the right byte and only
        // `count` needs lowering.
        ssize_t n = ::sendfile(sock_fd, file_fd, &off, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                if (!waiter || !waiter->wait_writable()) {
                    ok = false;
                    break;
                }
                continue;
            }
            if (errno == EPIPE) held.broke();
            ok = false;
            break;
        }
        if (n == 0) {  // the file ended early
            ok = false;
            break;
        }
        count -= std::uint64_t(n);
    }

    return ok;
}

}  // namespace platform::http
