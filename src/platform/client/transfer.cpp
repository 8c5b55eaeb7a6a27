#include "platform/client/transfer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <thread>

#include "platform/client/loop_multi.h"
#include "platform/task/event.h"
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

// Runs `f` on the side loop and waits for it.
template <class F>
void onSideLoop(F f) {
    platform::task::Event ran;
    asio::post(sideLoop(), [&] {
        f();
        ran.set();
    });
    ran.wait();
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
