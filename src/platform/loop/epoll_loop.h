#pragma once
// An event loop on one thread: an epoll set of its own, in which everything
// the loop watches is registered (a server's connections, a client's
// sockets), waited on as one descriptor by an Asio context that also runs
// the loop's timers, posted work and acceptors. Ready descriptors are taken
// in batches and each is dispatched once, through Watched.
//
// Only the loop's thread touches the set's registrations and the loop's
// state; other threads reach it by post().
#include <utility>  // before Asio: Boost 1.74 uses std::exchange without it

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "platform/loop/watched.h"
#include "platform/task/task.h"

namespace platform::loop {

class EpollLoop : public platform::task::EventLoop {
public:
    // Throws std::system_error when no epoll set can be had.
    EpollLoop();
    ~EpollLoop() override;
    EpollLoop(const EpollLoop&) = delete;
    EpollLoop& operator=(const EpollLoop&) = delete;

    // EventLoop.
    void post(std::function<void()> fn) override;
    // Resumes the task itself; a loop whose tasks go on some other way says so.
    void resume_soon(platform::task::Task& t) override;
    std::unique_ptr<Watch> watch(int fd, unsigned events, std::function<void(unsigned)> ready) override;
    std::unique_ptr<Timer> after(std::chrono::nanoseconds d, std::function<void()> fn) override;

    // Runs the loop on the calling thread until stop(). An exception out of
    // a completion goes to on_error and the loop goes on.
    void run();
    // From any thread: run() returns once what runs now is over.
    void stop();

    // The set, for code that registers Watched objects of its own (edge- or
    // level-triggered as it chooses, data.ptr a Watched*).
    int epoll_fd() const { return epfd_; }
    // Whether a batch of events is being dispatched: a Watched that leaves
    // now may still be named later in it, so it is retired, not freed.
    bool in_batch() const { return in_batch_; }
    void retire(std::unique_ptr<Watched> w);

    // The Asio context the loop runs, for Asio objects of its own (timers,
    // acceptors).
    boost::asio::io_context ctx;

protected:
    // After each batch, on the loop's thread: what the batch retired may go.
    virtual void batch_over() {}
    virtual void on_error(const std::exception&) {}

private:
    void arm_ready();
    void on_ready();

    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
    int epfd_ = -1;
    std::optional<boost::asio::posix::stream_descriptor> ready_;  // the set as Asio waits on it
    bool in_batch_ = false;
    std::vector<std::unique_ptr<Watched>> dropped_;
};

}  // namespace platform::loop
