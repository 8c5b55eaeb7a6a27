#include "backend/delay.h"

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without it

#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <thread>

#include "platform/task/task.h"

namespace backend {

void pause_for(std::chrono::milliseconds d) {
    using platform::task::Task;
    if (d.count() <= 0) return;
    Task* task = Task::current();
    if (!task || !task->io()) {
        std::this_thread::sleep_for(d);
        return;
    }
    // Shared with the timer's handler, which may run after this function has
    // returned (a cancelled wait): it then finds no task to wake.
    struct Wait {
        explicit Wait(boost::asio::io_context& io) : timer(io) {}
        boost::asio::steady_timer timer;
        Task* task = nullptr;
        bool done = false;
    };
    auto wait = std::make_shared<Wait>(*task->io());
    wait->task = task;
    wait->timer.expires_after(d);
    wait->timer.async_wait([wait](const boost::system::error_code&) {
        wait->done = true;
        if (wait->task) wait->task->wake();
    });
    // Other wake-ups may come meanwhile: wait again until the timer has run.
    while (!wait->done && !task->cancelled()) Task::suspend();
    wait->task = nullptr;
    if (!wait->done) wait->timer.cancel();
}

}  // namespace backend
