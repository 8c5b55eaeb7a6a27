#pragma once
// The one way to wait: an Event that a task (or a thread) waits on, that any
// thread may set or cancel, the wait telling which happened. Socket
// readiness, timers, the back-end exchange, log output and tests' gates all
// wait on one, so no code writes its own suspend loop.
//
// An event stays set (or cancelled) until reset(), and wakes every waiter.
// A task that waits is suspended and resumed by its loop; cancelling the
// task (Task::cancel) ends its wait as cancelled too. A thread outside any
// task blocks until the event is set or cancelled.
#include <atomic>
#include <mutex>

namespace platform::task {

class Task;

class Event {
public:
    enum class Outcome { set, cancelled };

    Event() = default;
    // No task may still wait on it.
    ~Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // From any thread. Every waiter goes on with `set` (or `cancelled`).
    void set();
    void cancel();
    // Back to neither; from the thread that owns the event, when no one waits.
    void reset();
    bool is_set() const;
    bool is_cancelled() const;

    // Until the event is set or cancelled, or the waiting task is cancelled.
    Outcome wait();

private:
    struct Waiter;
    enum class State : unsigned char { idle, set, cancelled };
    void finish(State to);
    Outcome wait_in_thread();

    mutable std::mutex mu_;
    State state_ = State::idle;
    Waiter* waiters_ = nullptr;
    std::atomic<unsigned> changes_{0};  // what threads outside tasks wait on
};

}  // namespace platform::task
