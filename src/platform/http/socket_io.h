#pragma once
// Writes on a non-blocking socket that wait while the peer's window is full
// (as the caller's waiter waits: a connection suspends its task), never raise
// SIGPIPE, and have no time limit. No thread ever blocks in them.
#include <sys/uio.h>

#include <cstdint>
#include <string_view>

namespace platform::http {

// How a write waits while the peer's window is full. Without one, a full
// window fails the write.
class WriteWaiter {
public:
    virtual ~WriteWaiter() = default;
    // False when the wait must not go on (the connection is ending).
    virtual bool wait_writable() = 0;
};

// Sends every byte of the buffers; false once the peer is gone or a write fails.
// `more`: further bytes follow at once (MSG_MORE), so the kernel may hold
// these back to share a segment with them.
bool send_all(int fd, struct iovec* iov, int count, bool more = false, WriteWaiter* waiter = nullptr);
bool send_all(int fd, std::string_view data, WriteWaiter* waiter = nullptr);

// Sends `count` bytes of file `file_fd` from `offset` with sendfile(2); false
// on a failure of either side (a file shorter than asked for included).
bool send_file_all(int sock_fd, int file_fd, std::uint64_t offset, std::uint64_t count, WriteWaiter* waiter = nullptr);

// Blocks SIGPIPE on the calling thread for good. send_file_all then trusts
// the mask and skips the signal calls it otherwise makes around sendfile.
void block_sigpipe_for_good();

}  // namespace platform::http
