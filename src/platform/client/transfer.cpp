#include "platform/client/transfer.h"

#include <thread>

#include "platform/client/loop_multi.h"
#include "platform/loop/epoll_loop.h"
#include "platform/task/event.h"
#include "platform/task/task.h"

namespace platform::client {

using platform::task::EventLoop;

namespace {

// The loop of every transfer started outside a request task: one thread of
// its own, so that such callers share one connection cache as the loops'
// tasks do, however many threads they are.
struct SideLoop {
    platform::loop::EpollLoop loop;
    detail::LoopMulti* multi = &loop.local<detail::LoopMulti>();  // made before the thread runs
};

SideLoop& sideLoop() {
    static SideLoop* side = [] {
        auto* s = new SideLoop;  // never destroyed: callers may come until exit
        std::thread([s] { s->loop.run(); }).detach();
        return s;
    }();
    return *side;
}

// Runs `f` on the side loop and waits for it.
template <class F>
void onSideLoop(F f) {
    platform::task::Event ran;
    sideLoop().loop.post([&] {
        f();
        ran.set();
    });
    ran.wait();
}

}  // namespace

void prepareLoop(EventLoop& loop) { loop.local<detail::LoopMulti>(); }

void setPoolLimits(const PoolLimits& limits) { IdleSlots::instance().setLimits(limits); }

TransferResult perform(CURL* easy, const std::string& poolKey, BodySink sink, void* sinkData,
                       const std::function<bool()>& abortCheck) {
    TransferResult r;
    platform::task::Task* task = platform::task::Task::current();
    const bool onLoop = task && task->loop();
    auto& loop = onLoop ? task->loop()->local<detail::LoopMulti>() : *sideLoop().multi;

    detail::Transfer t;
    t.easy = easy;
    t.key = poolKey;
    t.sink = sink;
    t.sinkData = sinkData;
    t.abortCheck = abortCheck ? &abortCheck : nullptr;
    platform::task::Event finished;
    t.finished = &finished;
    if (!onLoop) {
        CURLcode started = CURLE_OK;
        onSideLoop([&] { started = loop.start(t); });
        if (started == CURLE_OK) finished.wait();
        onSideLoop([&] { loop.stop(t); });
        r.code = started != CURLE_OK ? started : t.code;
        r.aborted = r.code == CURLE_ABORTED_BY_CALLBACK;
        return r;
    }
    if (CURLcode c = loop.start(t); c != CURLE_OK) {
        loop.stop(t);
        r.code = c;
        return r;
    }
    if (finished.wait() == platform::task::Event::Outcome::cancelled) {  // the request is over
        t.done = true;
        t.code = CURLE_ABORTED_BY_CALLBACK;
    }
    loop.stop(t);
    r.code = t.code;
    r.aborted = t.code == CURLE_ABORTED_BY_CALLBACK;
    r.cancelled = r.aborted && task->cancelled();
    return r;
}

}  // namespace platform::client
