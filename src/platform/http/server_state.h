#pragma once
// What the server's loops, connections and listener share. Internal to the
// server; handlers see none of it.
#include <utility>  // before Asio: Boost 1.74 uses std::exchange without it

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/http/handler.h"
#include "platform/http/server.h"
#include "platform/loop/epoll_loop.h"
#include "platform/task/task.h"

namespace platform::http {

struct Conn;
struct ServerState;
enum class Between : unsigned char;  // connection.h

// One event loop of the server: a thread and its epoll set (EpollLoop), in
// which its connections stay registered, edge-triggered, for their whole
// life, beside the back-end client's sockets. All of a connection's work
// happens on its loop's thread, so a connection needs no lock; other threads
// reach a loop only by posting to it. Tasks on the loop are resumed in one
// place: resume_soon.
struct Loop final : platform::loop::EpollLoop {
    explicit Loop(ServerState& s);
    ~Loop() override;

    // A request's task goes on through its connection.
    void resume_soon(platform::task::Task& t) override;

    ServerState& srv;
    std::thread thread;

    // The loop alone links a connection, moves it between its lists and
    // forgets it; it owns every open one. Between requests a connection is
    // also on one of two lists, idle or holding part of a head, oldest first.
    std::unordered_map<Conn*, std::shared_ptr<Conn>> conns;
    struct ConnList {
        Conn* first = nullptr;
        Conn* last = nullptr;
    };
    ConnList idle;   // between requests with nothing of the next one
    ConnList heads;  // holding part of a head, oldest first
    // Connections forgotten during a batch of events; freed after it, since a
    // later event of the same batch may still name them.
    std::vector<std::shared_ptr<Conn>> closed;
    void batch_over() override { closed.clear(); }
    void on_error(const std::exception& e) override;
    std::atomic<std::size_t> open_count{0};  // conns.size(), readable from other threads
    std::atomic<std::size_t> peak_count{0};  // the most since memory was last returned

    // On this loop's thread: registers and links a new connection (dropped
    // when epoll refuses it), moves one between lists, forgets a closed one.
    void open(std::shared_ptr<Conn> c);
    void move_between(Conn& c, Between to);
    void forget(Conn& c);
    void start();
    // Out of descriptors: closes up to `count` connections accepted before
    // the `accepted_before`th, the longest idle first, then those holding the
    // oldest unfinished heads. A client accepted since is the one room was
    // made for: it stays, however late this runs.
    void make_room(std::size_t count, std::uint64_t accepted_before);
    void evict_heads();  // the largest unfinished heads first
    void shut_all();     // stopping: every connection ends
};

struct ServerState {
    ServerState(Handler h, ServerOptions o);
    ~ServerState();

    Handler handler;
    ServerOptions options;
    std::vector<std::unique_ptr<Loop>> loops;
    std::vector<boost::asio::ip::tcp::acceptor> acceptors;  // on loop 0
    std::vector<std::string> listen_texts;                  // "[::]:8081" per acceptor, for accept errors
    std::vector<std::chrono::milliseconds> accept_delay;    // per acceptor: the current back-off
    std::size_t next_loop = 0;                              // round robin, on loop 0
    std::uint64_t accepted = 0;                             // connections accepted so far, on loop 0

    // Bytes held by unfinished request heads, over every connection.
    std::atomic<std::size_t> head_bytes{0};
    std::atomic<bool> evicting{false};
    void note_head_bytes(std::ptrdiff_t delta);

    // Free heap pages go back to the system once a burst of connections has
    // ended (on loop 0).
    std::unique_ptr<boost::asio::steady_timer> memory_timer;
    std::size_t connections_seen = 0;  // at the last look
    void watch_memory();

    // Lifecycle.
    std::mutex life_mu;
    std::condition_variable life_cv;
    // ready: listening may be set up; serving: the loops run; ending: stop()
    // or a fatal failure asked serve() to return; tearing_down: one thread
    // closes everything; down: over. Only ever forward, under life_mu.
    enum class Life { ready, serving, ending, tearing_down, down };
    Life life = Life::ready;
    std::string fatal;
    std::thread background;

    void arm_accept(std::size_t index);
    void on_acceptable(std::size_t index);
    void add_connection(int fd, const sockaddr_storage& peer);
    void fail(std::string text);
    void teardown();
};

}  // namespace platform::http
