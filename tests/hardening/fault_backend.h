#pragma once
// A back-end that misbehaves on purpose, chosen by the file identifier in
// "/…/file/<id>/info". The identifier's first word picks the fault:
//
//   ok-…        a valid record (or, with an upstream, a redirect to it)
//   refuse-…    a redirect to a port where nothing listens
//   hang-…      reads the request, then never answers
//   headstop-…  sends the header of a long body, one byte of it, then waits
//   cut-…       sends the header of a long body, part of it, then closes
//   endless-…   sends a body that never ends
//   bomb-…      a small gzip body that inflates to 16 MiB
//   garbage-…   answers bytes that are not HTTP, then closes
//   loop-…      redirects to itself for ever
//   html-…      a 500 answer with an HTML page for a body
//   slow-…      waits a second, then answers like ok-
//
// Written on raw sockets so that every byte and every stall is under the
// test's control. One thread per connection; stop() ends them all.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <set>
#include <thread>

namespace hardening {

class FaultBackend {
public:
    // `upstream`: base address that ok- and slow- identifiers are redirected
    // to ("http://127.0.0.1:8080/api"); empty to answer them here.
    explicit FaultBackend(std::string upstream = "", std::uint16_t port = 0);
    ~FaultBackend();
    FaultBackend(const FaultBackend&) = delete;
    FaultBackend& operator=(const FaultBackend&) = delete;

    std::uint16_t port() const { return port_; }
    // Connections accepted so far.
    int accepted() const { return accepted_.load(); }
    // Connections whose thread is still running.
    int open() const { return open_.load(); }
    // Runs the accept loop on the calling thread until stop() (for a process
    // of its own).
    void run();
    void start();  // run() on a background thread
    void stop();

private:
    void serve(int fd);
    bool wait_for_stop_or_peer(int fd, int ms);  // true when the peer closed or stop() came

    std::string upstream_;
    std::string bomb_;  // made up front: under a sanitizer it takes a while
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};  // written by stop() to wake every poll
    std::uint16_t port_ = 0;
    std::uint16_t dead_port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> open_{0};
    std::mutex mu_;
    std::set<int> fds_;  // open connections, shut down by stop()
    std::thread acceptor_;
};

}  // namespace hardening
