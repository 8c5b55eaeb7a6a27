#include "platform/task/event.h"

#include "platform/task/task.h"

namespace platform::task {

// A task's place in the queue of an event, on the task's own stack.
struct Event::Waiter {
    Task* task;
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
    bool done = false;
    Outcome outcome = Outcome::set;
};

void Event::set() { finish(State::set); }
void Event::cancel() { finish(State::cancelled); }

void Event::finish(State to) {
    std::lock_guard lk(mu_);
    if (state_ != State::idle) return;
    state_ = to;
    // Waiters are told under the lock: a task cannot end (and take its
    // Waiter with it) while it is still in the queue.
    for (Waiter* w = waiters_; w; w = w->next) {
        w->done = true;
        w->outcome = to == State::set ? Outcome::set : Outcome::cancelled;
        w->task->schedule();
    }
    waiters_ = nullptr;
    // Still under the lock: once it is released the event may be gone.
    changes_.fetch_add(1, std::memory_order_release);
    changes_.notify_all();
}

void Event::reset() {
    std::lock_guard lk(mu_);
    state_ = State::idle;
}

bool Event::is_set() const {
    std::lock_guard lk(mu_);
    return state_ == State::set;
}

bool Event::is_cancelled() const {
    std::lock_guard lk(mu_);
    return state_ == State::cancelled;
}

Event::Outcome Event::wait() {
    Task* t = Task::current();
    if (!t) return wait_in_thread();
    Waiter w{t};
    {
        std::lock_guard lk(mu_);
        if (state_ != State::idle) return state_ == State::set ? Outcome::set : Outcome::cancelled;
        if (t->cancelled()) return Outcome::cancelled;
        w.next = waiters_;
        if (waiters_) waiters_->prev = &w;
        waiters_ = &w;
    }
    for (;;) {
        t->park();
        std::lock_guard lk(mu_);
        if (w.done) return w.outcome;
        if (t->cancelled()) {
            // Out of the queue before the frame goes.
            if (w.prev)
                w.prev->next = w.next;
            else
                waiters_ = w.next;
            if (w.next) w.next->prev = w.prev;
            return Outcome::cancelled;
        }
        // Resumed for another reason: the wait goes on.
    }
}

Event::Outcome Event::wait_in_thread() {
    for (;;) {
        unsigned seen;
        {
            std::lock_guard lk(mu_);
            if (state_ != State::idle) return state_ == State::set ? Outcome::set : Outcome::cancelled;
            seen = changes_.load(std::memory_order_acquire);
        }
        changes_.wait(seen, std::memory_order_acquire);
    }
}

}  // namespace platform::task
