#pragma once
// Writing to an output the process does not control (standard output or
// error, a client's socket): a pipe whose reader went away must cost the
// bytes, never the process.
#include <string_view>

namespace platform::task {

// Writes every byte of `data` to `fd`, retrying short writes. A write that
// fails (a broken pipe included) loses the rest: false. The broken-pipe
// signal never ends the process through it, on any thread, whatever the
// signal's disposition and mask; none is left pending either.
bool write_fully(int fd, std::string_view data);

// Blocks SIGPIPE on the calling thread for good (event loop threads do);
// writers then trust the mask and skip the signal calls around each write.
void block_sigpipe_for_good();
bool sigpipe_blocked_for_good();

// SIGPIPE blocked on this thread for the life of the object, for writes that
// cannot say MSG_NOSIGNAL (write(2), sendfile(2)). Call broke() after a write
// failed with EPIPE: the signal it raised is then taken off the thread before
// the mask goes back.
class PipeSignalHeld {
public:
    PipeSignalHeld();
    ~PipeSignalHeld();
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;
    void broke() { broke_ = true; }

private:
    bool held_ = false;  // the mask was changed here
    bool broke_ = false;
    unsigned long old_[16];  // the previous sigset_t, kept opaque here
};

}  // namespace platform::task
