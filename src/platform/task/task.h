#pragma once
// Tasks: functions that run on stacks of their own and can be suspended
// where they wait, so that a wait holds memory, never a thread.
//
// A task is started and resumed by its owner (an event loop) on the owner's
// thread, and runs until it suspends itself or ends. Code inside a task reads
// as one straight sequence; a wait is: register interest somewhere, call
// suspend(), and read the outcome once something resumes the task. Resuming
// is the owner's job and always happens from outside any task (post it to
// the loop), never from inside a callback that the waiting code is running.
//
// Stacks are mapped with a guard page below them and pooled per thread.
// Switches are announced to AddressSanitizer and ThreadSanitizer.
#include <cstddef>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace platform::task {

// Usable stack of a task. Deep recursion is bounded by its callers (the
// template engine keeps to its own budget well inside this).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kStackBytes = 8u << 20;
#else
inline constexpr std::size_t kStackBytes = 1u << 20;
#endif

class Task {
public:
    // A task that will run `body` when first resumed, on a pooled stack, with
    // `io` as the loop that owns it. Throws std::bad_alloc when no stack can be
    // had (memory or mappings used up). Exceptions that `body` lets out are
    // a programming error: they end the process.
    Task(std::function<void()> body, boost::asio::io_context* io);
    ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // Runs the task until it suspends or ends. From outside any task only.
    void resume();
    bool finished() const { return finished_; }

    // The loop that owns the task.
    boost::asio::io_context* io() const { return io_; }

    // How the task is got going again: the owner sets what resumes it (on
    // its loop, outside any task); code the task waits on calls wake() when
    // the wait is over, from the loop's thread. Waits must bear a wake-up
    // that finds their condition not yet met: they check and wait again.
    void set_waker(std::function<void()> waker) { waker_ = std::move(waker); }
    void wake();

    // A wait that must not go on: set by the owner before it resumes the task
    // to unwind it (the server is stopping). Waits report failure from then on.
    void cancel() { cancelled_ = true; }
    bool cancelled() const { return cancelled_; }

    // The task running on this thread, or null outside tasks.
    static Task* current();
    // Gives control back to whoever resumed the current task. Inside a task only.
    static void suspend();

    struct Stack;

private:
    static void entry(void* transfer);
    void switch_in();
    void switch_out(bool ending);

    std::function<void()> body_;
    std::function<void()> waker_;
    boost::asio::io_context* io_;
    std::unique_ptr<Stack> stack_;
    void* context_ = nullptr;  // the task's suspended context
    void* caller_ = nullptr;   // the context that resumed it
    Task* outer_ = nullptr;    // the task current before resume (always null in a loop)
    bool started_ = false;
    bool finished_ = false;
    bool cancelled_ = false;
    // Sanitizer bookkeeping.
    void* fake_stack_ = nullptr;
    const void* caller_bottom_ = nullptr;
    std::size_t caller_size_ = 0;
    void* tsan_fiber_ = nullptr;
    void* tsan_caller_ = nullptr;
    void* slot_ = nullptr;
    friend void** current_task_slot() noexcept;
};

// Stacks kept for reuse on this thread, for the tests of the pool.
std::size_t pooled_stacks();

// One pointer of state per task (per thread outside tasks), for code that
// keeps something per request without including this header.
void** current_task_slot() noexcept;

}  // namespace platform::task
