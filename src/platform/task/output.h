#pragma once
// Writing to an output the process does not control (standard output or
// error, a client's socket): a pipe whose reader went away must cost the
// bytes, never the process.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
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

class Event;

// Lines to one output, each whole and in the order given, that never hold
// up an event loop. A line the output cannot take now is finished by a
// writer thread of its own:
//   - inside a task, the task waits (suspended) until its line is out, so a
//     full pipe holds up each request that logs, and nobody else;
//   - on a loop's thread outside tasks, the line is left queued (within a
//     bound; past it the line is lost) and the caller goes on;
//   - on any other thread, the caller blocks until its line is out.
// A cancelled wait leaves its line queued: it still goes out, in its place.
// A write that fails loses that line (a broken pipe raises no signal).
// Once it has queued a line it must live as long as the process.
class LineWriter {
public:
    explicit LineWriter(int fd);
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Where the lines go from now on (tests point it at a pipe or a file).
    void set_fd(int fd);
    void write(std::string_view line);

    // Lines a loop's thread could not wait for, beyond this many bytes queued, are lost.
    static constexpr std::size_t kLoopQueueBytes = 256 * 1024;

private:
    enum class Kind { socket, pipe, other };
    struct Entry {
        std::string bytes;
        Event* done = nullptr;  // told once the line is out; null: nobody waits
    };
    // Writes what the output takes without blocking: the bytes written (all
    // of them when the line is lost to a failure).
    std::size_t write_now(std::string_view line) const;
    void run_writer();
    void forget_waiter(Event* done);

    std::mutex mu_;
    std::condition_variable work_;
    int fd_;
    Kind kind_;
    bool busy_ = false;  // a caller or the writer thread is writing
    bool writer_started_ = false;
    std::deque<Entry> queue_;
    std::size_t queued_bytes_ = 0;
    Entry current_;  // what the writer thread is writing
};

}  // namespace platform::task
