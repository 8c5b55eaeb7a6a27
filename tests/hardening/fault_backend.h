#pragma once
// The tests' fake back-end set to misbehave, chosen by the file identifier in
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
#include <cstdint>
#include <string>

#include "support/fake_backend.h"

namespace hardening {

class FaultBackend {
public:
    // `upstream`: base address that ok- and slow- identifiers are redirected
    // to ("http://127.0.0.1:8080/api"); empty to answer them here.
    explicit FaultBackend(std::string upstream = "", std::uint16_t port = 0);

    std::uint16_t port() const { return static_cast<std::uint16_t>(server_.port()); }
    // Connections accepted so far.
    int accepted() const { return server_.accepted(); }
    // Connections whose thread is still running.
    int open() const { return server_.open(); }
    // Runs the accept loop on the calling thread until stop() (for a process
    // of its own).
    void run() { server_.run(); }
    void start() { server_.start(); }  // run() on a background thread
    void stop() { server_.stop(); }

private:
    testsupport::FakeAnswer reply(const testsupport::FakeRequest& r) const;

    std::string upstream_;
    std::string bomb_;  // made up front: under a sanitizer it takes a while
    std::uint16_t dead_port_ = 0;
    testsupport::FakeBackend server_;
};

}  // namespace hardening
