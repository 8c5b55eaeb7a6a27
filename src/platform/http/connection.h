#pragma once
// One client connection on its loop.
//
// Between requests a connection is its socket, its place in the loop's
// lists and the bytes of a head still arriving: no task, no stack. When a
// head is complete the request runs as a task: the handler's code reads as a
// straight sequence, and where it waits (a full socket buffer, a body still
// arriving, the back-end) the task is suspended and the loop goes on with
// other connections. The next request is read once the task has ended.
#include <sys/uio.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/body_reader.h"
#include "platform/http/request_reader.h"
#include "platform/http/response_sender.h"
#include "platform/http/socket_io.h"
#include "platform/http/throw_trace.h"
#include "platform/loop/watched.h"
#include "platform/task/event.h"
#include "platform/task/task.h"

namespace platform::http {

struct Loop;
struct ServerState;

// Where a connection is between requests: on no list (a request runs, or it
// is closing), idle (nothing of a next request yet), or holding part of a head.
enum class Between : unsigned char { no, idle, head };

struct Conn final : platform::loop::Watched,
                    std::enable_shared_from_this<Conn>,
                    private Sink,
                    private BodyReader,
                    private WriteWaiter {
    Conn(ServerState& s, Loop& l, int fd, std::string remote);
    ~Conn() override;

    // Registers with the loop's epoll set; false when epoll refuses.
    bool register_events();
    // A readiness edge from the loop's epoll set.
    void on_event(std::uint32_t events) override;
    // Runs the request's task on from where it waits (the loop's resume_soon);
    // `from_loop`: what follows the request is read here too.
    void resume_request(bool from_loop);
    // Ends the connection now (after its request task, if one runs).
    void close_now();
    // Stopping: waits fail, the connection ends.
    void shut();
    // Refuses an unfinished head for the shared head budget.
    void evict_head();

    // Between requests a connection is on one of its loop's two lists: idle,
    // longest idle first, or holding part of a head, oldest head first. Those
    // are closed first when descriptors run out.
    Between between() const { return between_; }
    bool idle() const { return between_ == Between::idle; }
    std::size_t head_bytes() const { return counted_head_; }

    ServerState& srv;
    Loop& loop;
    const int fd;
    const std::string remote;
    std::uint64_t serial = 0;  // its place in the order connections were accepted
    // The loop's between-requests list (intrusive; the loop's to change).
    Conn* between_prev = nullptr;
    Conn* between_next = nullptr;

private:
    enum class Wait { none, readable, writable };

    void on_readable();
    // Parses and serves `in` (the scratch buffer, or `pending_` itself);
    // false once the connection is done with.
    bool process(std::string_view in, bool from_scratch);
    void keep_rest(std::string_view in, std::size_t off, bool from_scratch);
    bool start_request();
    void end_request();
    void serve_in_task();
    void cancel_if_client_gone();
    void refuse(const Refusal& r);
    void log_panic(const std::string& what, const throw_trace::Record& thrown);
    void close_gracefully();
    void drain();
    void update_head_bytes();
    void set_between(Between b);  // through the loop

    // Waits of the request task; false when the wait must not go on.
    bool wait(Wait what);
    bool recv_more();  // appends to pending_; false at the end of input or on failure

    // Sink: writes that wait for a full socket buffer.
    bool send(struct iovec* iov, int count) override;
    bool send_before_file(struct iovec* iov, int count) override;
    bool send_file(int file_fd, std::uint64_t offset, std::uint64_t count) override;
    HeaderDecision before_header(bool answer_closes) override;
    bool wait_writable() override { return wait(Wait::writable); }

    // BodyReader: the request's body for the handler.
    std::ptrdiff_t read(char* buf, std::size_t n) override;
    const std::string& error() const override { return read_error_; }

    std::string pending_;         // input read but not yet used
    RequestReader reader_;
    std::unique_ptr<platform::task::Task> task_;
    std::unique_ptr<ResponseSender> sender_;
    bool keep_after_ = false;
    Wait waiting_ = Wait::none;     // what the task waits for on the socket
    platform::task::Event ready_;  // set when that comes
    bool watching_out_ = false;  // EPOLLOUT in the registration
    // open: reading and serving requests; lingering: half-closed, draining
    // what the client still sends for a short while; closed: out of the loop.
    enum class Phase { open, lingering, closed };
    Phase phase_ = Phase::open;
    bool peer_done_ = false;  // the peer half-closed or failed
    std::uint64_t body_read_ = 0;
    std::string read_error_;
    std::string body_chunk_;
    std::size_t counted_head_ = 0;
    Between between_ = Between::no;
    friend struct Loop;
    std::unique_ptr<platform::task::EventLoop::Timer> linger_;
    bool linger_over_ = false;
};

}  // namespace platform::http
