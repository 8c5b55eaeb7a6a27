#pragma once
// Tasks: functions that run on stacks of their own and can be suspended
// where they wait, so that a wait holds memory, never a thread.
//
// A task is started and resumed by its owner, an event loop, on the loop's
// thread, and runs until it waits or ends. Code inside a task reads as one
// straight sequence; every wait is a wait on an Event (event.h): the event
// is set or cancelled from anywhere, and the loop resumes the task. Task
// itself knows no loop implementation: how a task is got going again is the
// EventLoop's one decision (resume_soon).
//
// Stacks are mapped with a guard page below them and pooled per thread.
// Switches are announced to AddressSanitizer and ThreadSanitizer.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/task/event.h"

namespace platform::task {

// Usable stack of a task. Deep recursion is bounded by its callers (the
// template engine keeps to its own budget well inside this).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kStackBytes = 8u << 20;
#else
inline constexpr std::size_t kStackBytes = 1u << 20;
#endif

class Task;

// The loop that owns tasks and watches descriptors, as code outside the loop
// sees it. One per loop thread; current() names the one running here.
class EventLoop {
public:
    virtual ~EventLoop() = default;

    // From any thread: runs `fn` on the loop's thread, outside any task, soon.
    virtual void post(std::function<void()> fn) = 0;
    // From any thread: `t`, suspended in a wait that may be over, is resumed
    // on the loop's thread soon. A task that has ended or gone meanwhile is
    // left alone; one that waits on something else still waits.
    virtual void resume_soon(Task& t) = 0;

    // Readiness of a descriptor in the loop's own readiness set, for code
    // that drives its own sockets on the loop (the back-end client).
    // Level-triggered: `ready(events)` runs on the loop's thread, outside any
    // task, on every turn of the loop while `fd` is ready for what is wanted;
    // an error or hang-up counts as both. Change what is wanted, or drop the
    // Watch, once it is no longer wanted. On the loop's thread only.
    // Drop the Watch before closing `fd` where you can. Dropping it after the
    // close is harmless too, even once the number names another descriptor
    // (libcurl closes a socket it abandons mid-transfer before it says it no
    // longer wants it): the close took the socket out of the set, and the
    // loop knows the socket by its identity, not only its number, so the
    // newcomer's registration is left alone. want() on a number that was
    // closed and opened again watches the descriptor it names now.
    enum : unsigned { readable = 1, writable = 2 };
    class Watch {
    public:
        virtual ~Watch() = default;
        virtual void want(unsigned events) = 0;  // 0 keeps the registration, wanting nothing
    };
    virtual std::unique_ptr<Watch> watch(int fd, unsigned events, std::function<void(unsigned events)> ready) = 0;

    // Runs `fn` on the loop's thread once `d` has passed. Dropping the Timer
    // before then cancels it; dropping it from inside `fn` is safe. On the
    // loop's thread only.
    class Timer {
    public:
        virtual ~Timer() = default;
    };
    virtual std::unique_ptr<Timer> after(std::chrono::nanoseconds d, std::function<void()> fn) = 0;

    // State that lives exactly as long as the loop, one of each type per
    // loop (a client's connection cache): made on first use with T(loop),
    // destroyed with the loop, newest first, while the loop can still watch
    // and time. On the loop's thread, or before it runs.
    struct Local {
        virtual ~Local() = default;
    };
    template <class T>
    T& local() {
        static const char key = 0;
        if (Local* l = find_local(&key)) return static_cast<T&>(*l);
        auto made = std::make_unique<T>(*this);
        T& t = *made;
        locals_.emplace_back(&key, std::move(made));
        return t;
    }

    // The loop running on this thread, or null.
    static EventLoop* current();

protected:
    // Called by a loop on its own thread as it starts (and with null as it ends).
    static void set_current(EventLoop* loop);
    // A loop's destructor calls this first, while what its locals use is there.
    void drop_locals();

private:
    Local* find_local(const void* key) const;
    std::vector<std::pair<const void*, std::unique_ptr<Local>>> locals_;
};

class Task {
public:
    // A task that will run `body` when first resumed, on a pooled stack,
    // owned by `loop` (null: whoever created it resumes it by hand). `owner`
    // is the loop's to read back (what the task serves). Throws std::bad_alloc
    // when no stack can be had (memory or mappings used up). Exceptions that
    // `body` lets out are a programming error: they end the process.
    Task(std::function<void()> body, EventLoop* loop, void* owner = nullptr);
    ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // Runs the task until it waits or ends. From outside any task only.
    void resume();
    bool started() const { return started_; }
    bool finished() const { return finished_; }
    EventLoop* loop() const { return loop_; }
    void* owner() const { return owner_; }

    // Asks the loop to resume the task soon (from any thread). Events do
    // this; a spurious resume is harmless, the wait it finds goes on.
    void schedule();

    // Ends every wait of the task, now and from now on, as cancelled (the
    // client left, the server is stopping). The loop's thread only; the task
    // is resumed soon, or by the caller at once.
    void cancel();
    bool cancelled() const { return cancelled_; }

    // The task's own wake-up, for code that waits by hand: suspend() waits
    // for the next wake() (from any thread) or for cancellation. Callers
    // check their condition and wait again.
    void wake() { wake_.set(); }
    // The task running on this thread, or null outside tasks.
    static Task* current();
    // Waits for the current task's next wake(). Inside a task only.
    static void suspend();

    // Null once the task is gone; read on the loop's thread.
    const std::shared_ptr<Task*>& anchor() const { return anchor_; }

    struct Stack;

private:
    friend class Event;
    // Gives control back to whoever resumed the task; returns when resumed.
    void park() { switch_out(false); }
    static void entry(void* transfer);
    void switch_out(bool ending);

    std::function<void()> body_;
    EventLoop* loop_;
    void* owner_;
    std::shared_ptr<Task*> anchor_;
    Event wake_;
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

// Waits `d` on a timer of the current task's loop (suspended; cancellation
// ends it early); elsewhere the calling thread sleeps. `set` when the time
// has passed.
Event::Outcome sleep_for(std::chrono::nanoseconds d);

// Stacks kept for reuse on this thread, for the tests of the pool.
std::size_t pooled_stacks();

// One pointer of state per task (per thread outside tasks), for code that
// keeps something per request without including this header.
void** current_task_slot() noexcept;

}  // namespace platform::task
