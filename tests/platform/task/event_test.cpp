// Waiting on an Event: a task is suspended until the event is set or
// cancelled, from its own loop or any other thread, or until the task itself
// is cancelled; the wait says which. A thread outside tasks blocks instead.
#include "platform/task/event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/task/task.h"

namespace {

using platform::task::Event;
using platform::task::EventLoop;
using platform::task::Task;
using Outcome = Event::Outcome;
using namespace std::chrono_literals;

// The smallest loop: what is posted runs on the thread that calls run_once.
class TestLoop final : public EventLoop {
public:
    void post(std::function<void()> fn) override {
        std::lock_guard lk(mu_);
        queue_.push_back(std::move(fn));
        cv_.notify_all();
    }
    void resume_soon(Task& t) override {
        ++resumes_asked;
        post([a = t.anchor()] {
            if (Task* task = *a; task && !task->finished()) task->resume();
        });
    }
    std::unique_ptr<Watch> watch(int, unsigned, std::function<void(unsigned)>) override { return nullptr; }
    // Timers fire when the test says time has passed.
    struct Pending {
        std::function<void()> fn;
        bool live = true;
    };
    struct TestTimer final : Timer {
        explicit TestTimer(std::shared_ptr<Pending> p) : p(std::move(p)) {}
        ~TestTimer() override { p->live = false; }
        std::shared_ptr<Pending> p;
    };
    std::unique_ptr<Timer> after(std::chrono::nanoseconds, std::function<void()> fn) override {
        timers_.push_back(std::make_shared<Pending>(Pending{std::move(fn)}));
        return std::make_unique<TestTimer>(timers_.back());
    }
    int fire_timers() {
        auto now = std::move(timers_);
        int fired = 0;
        for (auto& p : now)
            if (p->live) {
                p->live = false;
                p->fn();
                ++fired;
            }
        return fired;
    }

    // Runs what is queued now; false when nothing was.
    bool run_once() {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lk(mu_);
            now.swap(queue_);
        }
        for (auto& fn : now) fn();
        return !now.empty();
    }
    // Runs until `done` holds, waiting for posts from other threads.
    void run_until(const std::function<bool()>& done) {
        while (!done()) {
            if (run_once()) continue;
            std::unique_lock lk(mu_);
            cv_.wait_for(lk, 10ms, [&] { return !queue_.empty(); });
        }
    }

    int resumes_asked = 0;

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::shared_ptr<Pending>> timers_;
};

TEST(Event, TheWaitSaysWhatEndedIt) {
    struct Case {
        const char* name;
        std::function<void(Event&, Task&)> end;  // run on the loop's thread while the task waits
        Outcome expected;
    };
    std::vector<std::thread> others;
    const Case cases[] = {
        {"set on the loop", [](Event& e, Task&) { e.set(); }, Outcome::set},
        {"set from another thread", [&](Event& e, Task&) { others.emplace_back([&e] { e.set(); }); },
         Outcome::set},
        {"event cancelled from another thread", [&](Event& e, Task&) { others.emplace_back([&e] { e.cancel(); }); },
         Outcome::cancelled},
        {"task cancelled", [](Event&, Task& t) { t.cancel(); }, Outcome::cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestLoop loop;
        Event e;
        std::optional<Outcome> got;
        Task t([&] { got = e.wait(); }, &loop);
        t.resume();
        ASSERT_FALSE(t.finished()) << "waits until the event is set";
        c.end(e, t);
        loop.run_until([&] { return t.finished(); });
        for (auto& th : others) th.join();
        others.clear();
        EXPECT_EQ(got, c.expected);
    }
}

TEST(Event, AlreadySetOrCancelledDoesNotSuspendUntilReset) {
    TestLoop loop;
    Event e;
    std::vector<Outcome> got;
    Task t(
        [&] {
            got.push_back(e.wait());
            e.reset();
            e.cancel();
            got.push_back(e.wait());
            e.reset();
            got.push_back(e.wait());
        },
        &loop);
    e.set();
    t.resume();
    ASSERT_EQ(got.size(), 2u) << "set and cancelled ones return at once";
    EXPECT_FALSE(t.finished()) << "after reset it waits again";
    e.set();
    loop.run_until([&] { return t.finished(); });
    EXPECT_EQ(got, (std::vector<Outcome>{Outcome::set, Outcome::cancelled, Outcome::set}));
}

TEST(Event, EveryWaiterGoesOnOnceItIsSet) {
    TestLoop loop;
    Event gate;
    int through = 0;
    std::vector<std::unique_ptr<Task>> tasks;
    for (int i = 0; i < 5; ++i) {
        tasks.push_back(std::make_unique<Task>(
            [&] {
                if (gate.wait() == Outcome::set) ++through;
            },
            &loop));
        tasks.back()->resume();
    }
    // One of them is cancelled: it leaves the queue, the others stay.
    tasks[2]->cancel();
    loop.run_until([&] { return tasks[2]->finished(); });
    EXPECT_EQ(through, 0);
    std::thread setter([&] { gate.set(); });
    loop.run_until([&] {
        for (auto& t : tasks)
            if (!t->finished()) return false;
        return true;
    });
    setter.join();
    EXPECT_EQ(through, 4);
}

TEST(Event, ASpuriousResumeLeavesTheTaskWaiting) {
    TestLoop loop;
    Event e;
    Task t([&] { e.wait(); }, &loop);
    t.resume();
    t.schedule();  // as a resume meant for an earlier wait would
    loop.run_once();
    EXPECT_FALSE(t.finished());
    e.set();
    loop.run_until([&] { return t.finished(); });
}

TEST(Event, AThreadOutsideTasksBlocksUntilItIsSetOrCancelled) {
    for (bool cancel : {false, true}) {
        Event e;
        std::optional<Outcome> got;
        std::thread waiter([&] { got = e.wait(); });
        std::this_thread::sleep_for(5ms);  // most often the waiter blocks first; either order is right
        cancel ? e.cancel() : e.set();
        waiter.join();
        EXPECT_EQ(got, cancel ? Outcome::cancelled : Outcome::set);
    }
}

TEST(Event, SuspendAndWakeKeepAWakeUpThatComesBeforeTheWait) {
    TestLoop loop;
    int rounds = 0;
    Task t(
        [&] {
            Task* self = Task::current();
            self->wake();  // before the wait: kept, the first suspend returns at once
            Task::suspend();
            ++rounds;
            Task::suspend();  // this one waits
            ++rounds;
        },
        &loop);
    t.resume();
    EXPECT_EQ(rounds, 1);
    std::thread other([&] { t.wake(); });
    loop.run_until([&] { return t.finished(); });
    other.join();
    EXPECT_EQ(rounds, 2);
}

TEST(Event, SleepForEndsOnTheLoopsTimerOrWhenTheTaskIsCancelled) {
    TestLoop loop;
    std::vector<Outcome> got;
    Task t(
        [&] {
            got.push_back(platform::task::sleep_for(1ms));
            got.push_back(platform::task::sleep_for(1h));
        },
        &loop);
    t.resume();
    EXPECT_TRUE(got.empty()) << "suspended on the timer";
    EXPECT_EQ(loop.fire_timers(), 1);
    loop.run_until([&] { return got.size() == 1; });
    t.cancel();
    loop.run_until([&] { return t.finished(); });
    EXPECT_EQ(got, (std::vector<Outcome>{Outcome::set, Outcome::cancelled}));
    EXPECT_EQ(loop.fire_timers(), 0) << "the cancelled sleep dropped its timer";
}

}  // namespace
