#include "platform/client/transfer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/client/loop_multi.h"
#include "platform/task/task.h"

namespace platform::client {

namespace asio = boost::asio;

namespace {

// The loop of every transfer started outside a request task: one thread of
// its own, so that such callers share one connection cache as the loops'
// tasks do, however many threads they are.
asio::io_context& sideLoop() {
    static asio::io_context* io = [] {
        auto* ctx = new asio::io_context;  // never destroyed: callers may come until exit
        asio::use_service<detail::LoopMulti>(*ctx);
        std::thread([ctx] {
            auto work = asio::make_work_guard(*ctx);
            ctx->run();
        }).detach();
        return ctx;
    }();
    return *io;
}

// A caller's thread waiting for the side loop.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    static void notify(void* p) {
        auto* g = static_cast<Gate*>(p);
        std::lock_guard<std::mutex> lock(g->mu);
        g->open = true;
        g->cv.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [this] { return open; });
        open = false;
    }
};

// Runs `f` on the side loop and waits for it.
template <class F>
void onSideLoop(F f) {
    Gate g;
    asio::post(sideLoop(), [&] {
        f();
        Gate::notify(&g);
    });
    g.wait();
}

}  // namespace

void prepareLoop(asio::io_context& io) { asio::use_service<detail::LoopMulti>(io); }

void setPoolLimits(const PoolLimits& limits) { IdleSlots::instance().setLimits(limits); }

TransferResult perform(CURL* easy, const std::string& poolKey, BodySink sink, void* sinkData,
                       const std::function<bool()>& abortCheck) {
    TransferResult r;
    platform::task::Task* task = platform::task::Task::current();
    const bool onLoop = task && task->io();
    asio::io_context& io = onLoop ? *task->io() : sideLoop();
    auto& loop = asio::use_service<detail::LoopMulti>(io);

    detail::Transfer t;
    t.easy = easy;
    t.key = poolKey;
    t.sink = sink;
    t.sinkData = sinkData;
    t.abortCheck = abortCheck ? &abortCheck : nullptr;
    if (!onLoop) {
        Gate done;
        t.notify = &Gate::notify;
        t.notifyData = &done;
        CURLcode started = CURLE_OK;
        onSideLoop([&] {
            started = loop.start(t);
            if (started != CURLE_OK) t.done = true;
        });
        if (started == CURLE_OK) done.wait();
        onSideLoop([&] { loop.stop(t); });
        r.code = started != CURLE_OK ? started : t.code;
        r.aborted = r.code == CURLE_ABORTED_BY_CALLBACK;
        return r;
    }
    t.task = task;
    if (CURLcode c = loop.start(t); c != CURLE_OK) {
        loop.stop(t);
        r.code = c;
        return r;
    }
    while (!t.done) {
        if (task->cancelled()) {
            t.done = true;
            t.code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        platform::task::Task::suspend();
    }
    loop.stop(t);
    r.code = t.code;
    r.aborted = t.code == CURLE_ABORTED_BY_CALLBACK;
    r.cancelled = r.aborted && task->cancelled();
    return r;
}

}  // namespace platform::client
