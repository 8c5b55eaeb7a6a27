// The loop's readiness set, timers and task resumption, on a loop thread of
// its own. The descriptor tests are about numbers: a watch dropped or
// changed after its socket was closed and the number handed to another must
// act on the socket the number names now, never take the newcomer's place.
#include "platform/loop/epoll_loop.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/task/event.h"
#include "platform/task/task.h"

namespace {

using platform::loop::EpollLoop;
using platform::task::Event;
using platform::task::EventLoop;
using platform::task::Task;
using namespace std::chrono_literals;

// Polls about once a millisecond on the calling thread, so anything a predicate reads while the
// loop's thread may write it has to be atomic. A condition that already holds passes even with a
// zero limit.
bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds within = 2000ms) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct Pair {
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd), 0); }
    ~Pair() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    void poke() const { ASSERT_EQ(::write(fd[1], "x", 1), 1); }
};

class LoopTest : public ::testing::Test {
protected:
    LoopTest() : thread_([this] { loop.run(); }) {}
    ~LoopTest() override {
        loop.stop();
        thread_.join();
    }
    // Runs `f` on the loop's thread and waits for it.
    void on_loop(const std::function<void()>& f) {
        // Lives on the caller's stack and is captured by reference, which holds because wait()
        // returns only after f has run. Calling on_loop from the loop's own thread outside a task
        // would block the very thread that has to run the post.
        Event ran;
        loop.post([&] {
            f();
            ran.set();
        });
        ran.wait();
    }

    EpollLoop loop;

private:
    // Declared after loop, so the thread starts on a loop that is fully built; the destructor
    // stops the loop and joins before either member goes.
    std::thread thread_;
};

// A descriptor registered in the set directly, the way a server's
// connections are.
struct DirectWatch final : platform::loop::Watched {
    std::atomic<int>* seen;
    explicit DirectWatch(std::atomic<int>* s) : seen(s) {}
    void on_event(std::uint32_t) override { ++*seen; }
};

TEST_F(LoopTest, AWatchDroppedAfterItsNumberWasReusedLeavesTheNewcomerWatched) {
    enum class Newcomer { watch, direct };
    for (Newcomer kind : {Newcomer::watch, Newcomer::direct}) {
        SCOPED_TRACE(kind == Newcomer::watch ? "another watch" : "a registration of its own");
        Pair old_pair, new_pair;
        const int number = old_pair.fd[0];
        std::atomic<int> old_seen{0}, new_seen{0};
        std::unique_ptr<EventLoop::Watch> old_watch, new_watch;
        DirectWatch direct(&new_seen);
        on_loop([&] {
            old_watch = loop.watch(number, EventLoop::readable, [&](unsigned) { ++old_seen; });
            // The socket is closed under its watch, and its number goes to
            // another socket at once.
            ASSERT_EQ(::dup2(new_pair.fd[0], number), number);
            if (kind == Newcomer::watch) {
                new_watch = loop.watch(number, EventLoop::readable, [&](unsigned) {
                    char c;
                    while (::read(number, &c, 1) == 1) ++new_seen;
                });
            } else {
                epoll_event ev{};
                // on_event counts without reading, so the byte stays in the socket.
                // Edge-triggered, it is reported once for its arrival instead of on every turn.
                ev.events = EPOLLIN | EPOLLET;
                ev.data.ptr = static_cast<platform::loop::Watched*>(&direct);
                ASSERT_EQ(::epoll_ctl(loop.epoll_fd(), EPOLL_CTL_ADD, number, &ev), 0);
                direct.registered = true;
            }
            // The step under test: the number now belongs to the newcomer. An EPOLL_CTL_DEL by
            // number here would remove the newcomer's entry, the byte poked below would go
            // unreported and eventually() would time out.
            old_watch.reset();
        });
        new_pair.poke();
        EXPECT_TRUE(eventually([&] { return new_seen.load() > 0; }));
        EXPECT_EQ(old_seen.load(), 0);
        // The epoll set holds the address of direct, a local of this iteration, so the entry must
        // be gone before the scope ends.
        on_loop([&] {
            new_watch.reset();
            if (kind == Newcomer::direct) {
                ::epoll_ctl(loop.epoll_fd(), EPOLL_CTL_DEL, number, nullptr);
                direct.registered = false;
            }
        });
    }
}

TEST_F(LoopTest, WantOnANumberOpenedAgainWatchesWhatItNamesNow) {
    Pair old_pair, new_pair;
    const int number = old_pair.fd[0];
    std::atomic<int> seen{0};
    std::unique_ptr<EventLoop::Watch> w;
    on_loop([&] {
        w = loop.watch(number, EventLoop::writable, [&](unsigned events) {
            if (!(events & EventLoop::readable)) return;
            char c;
            while (::read(number, &c, 1) == 1) ++seen;
        });
        w->want(0);
        ASSERT_EQ(::dup2(new_pair.fd[0], number), number);
        // The old socket's epoll entry went away with it, so modifying an entry for this number
        // would fail with ENOENT; the watch has to register the number afresh.
        w->want(EventLoop::readable);
    });
    new_pair.poke();
    EXPECT_TRUE(eventually([&] { return seen.load() == 1; }));
    on_loop([&] { w.reset(); });
}

// Level-triggered: told again on every turn until the data is taken or no
// longer wanted.
TEST_F(LoopTest, AReadyDescriptorIsToldAgainUntilItIsNoLongerWanted) {
    Pair p;
    std::atomic<int> told{0};
    std::unique_ptr<EventLoop::Watch> w;
    on_loop([&] { w = loop.watch(p.fd[0], EventLoop::readable, [&](unsigned) { ++told; }); });
    p.poke();
    EXPECT_TRUE(eventually([&] { return told.load() >= 3; }));
    on_loop([&] { w->want(0); });
    // on_loop has returned, so want(0) is already in force and the count must not move during the
    // sleep.
    const int after = told.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(told.load(), after);
    on_loop([&] { w.reset(); });
}

TEST_F(LoopTest, TimersFireOnceUnlessDroppedFirst) {
    std::atomic<int> fired{0}, dropped_fired{0}, self_dropping{0};
    std::unique_ptr<EventLoop::Timer> kept, dropped, drops_itself;
    on_loop([&] {
        kept = loop.after(5ms, [&] { ++fired; });
        dropped = loop.after(5ms, [&] { ++dropped_fired; });
        drops_itself = loop.after(1ms, [&] {
            // Destroys the timer while its own callback is running. The increment after it still
            // uses the closure's captures, so the loop must keep the function alive until it
            // returns.
            drops_itself.reset();
            ++self_dropping;
        });
        // All three timers are made in this one post, which keeps the loop's thread busy, so the 5
        // ms timer cannot fire before it is dropped, however slow the machine.
        dropped.reset();
    });
    EXPECT_TRUE(eventually([&] { return fired.load() == 1 && self_dropping.load() == 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fired.load(), 1);
    EXPECT_EQ(dropped_fired.load(), 0);
    on_loop([&] { kept.reset(); });
}

TEST_F(LoopTest, ATaskWaitingOnTheLoopGoesOnWhenAnotherThreadSetsItsEvent) {
    Event go;
    std::atomic<bool> done{false};
    std::atomic<EventLoop*> seen_loop{nullptr};
    std::unique_ptr<Task> task;
    on_loop([&] {
        task = std::make_unique<Task>(
            [&] {
                EXPECT_EQ(go.wait(), Event::Outcome::set);
                seen_loop = EventLoop::current();
                // Stored last, so once the test thread sees done it also sees seen_loop.
                done = true;
            },
            &loop);
        task->resume();
    });
    EXPECT_FALSE(done.load());
    std::thread([&] { go.set(); }).join();
    EXPECT_TRUE(eventually([&] { return done.load(); }));
    EXPECT_EQ(seen_loop.load(), &loop);
    // done is set while the body is still running; posting the reset lets that turn finish before
    // the task is destroyed.
    on_loop([&] { task.reset(); });
}

struct Counted final : EventLoop::Local {
    explicit Counted(EventLoop&) { ++made; }
    ~Counted() override { ++gone; }
    // Plain ints are enough: neither loop is run, so the counts change on the test's thread alone.
    static inline int made = 0, gone = 0;
};

TEST(EpollLoopLocals, OneOfEachTypePerLoopGoneWithTheLoop) {
    Counted::made = Counted::gone = 0;
    {
        EpollLoop a, b;
        Counted* first = &a.local<Counted>();
        EXPECT_EQ(&a.local<Counted>(), first);
        EXPECT_NE(&b.local<Counted>(), first);
        // Three calls but two objects: the second call on a returns what the first one made, and b
        // has its own.
        EXPECT_EQ(Counted::made, 2);
        EXPECT_EQ(Counted::gone, 0);
    }
    EXPECT_EQ(Counted::gone, 2);
}

}  // namespace
