// Peers that fail: back-ends that refuse, stall, break off, flood or answer
// nonsense, and clients that vanish, stop reading or trickle their header.
// Each fault costs only its own request: the others are answered meanwhile,
// and once the faults are over no thread or descriptor is left behind.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "larkvault/larkapi/client_options.h"
#include "site.h"
#include "support/raw_client.h"

namespace {

using namespace std::chrono_literals;
using hardening::get;
using hardening::webPort;
using testsupport::RawClient;

const std::string kNotFoundTitle = "<title>Not found · Larkvault</title>";
const std::string kViewerTitle = "<title>fault.txt · Larkvault</title>";

struct BackendFault {
    std::string id;
    std::string logged;  // part of the Error line the fault gives
};

const std::vector<BackendFault> kBackendFaults = {
    {"refuse-1", "connect: connection refused"},
    {"hang-1", "/file/hang-1/info\": context deadline exceeded"},
    {"headstop-1", "req failed: context deadline exceeded"},
    {"cut-1", "req failed: unexpected EOF"},
    {"endless-1", "req failed: http: response body larger than 1048576 bytes"},
    {"bomb-1", "req failed: http: response body larger than 1048576 bytes"},
    {"garbage-1", "/file/garbage-1/info\": "},
    {"loop-1", "stopped after 10 redirects"},
    {"html-1", "json: <html><body>Internal error</body></html>"},
};

// GET of a path on a fresh connection; the whole answer, or nullopt.
std::optional<testsupport::RawResponse> fetch(const std::string& path) {
    RawClient c(webPort());
    c.send(get(path));
    return c.read_response(false, 10s);
}

// Runs every job on a thread of its own while `meanwhile` is called again
// and again on this thread; returns how often it ran.
int whileRunning(const std::vector<std::function<void()>>& jobs, const std::function<void()>& meanwhile) {
    std::atomic<int> left{int(jobs.size())};
    std::vector<std::thread> threads;
    for (const auto& j : jobs)
        threads.emplace_back([&, j] {
            j();
            --left;
        });
    int rounds = 0;
    while (left.load() > 0) {
        meanwhile();
        ++rounds;
    }
    for (auto& t : threads) t.join();
    return rounds;
}

// Good requests that must keep being answered whatever else goes on.
void goodRequests() {
    static std::atomic<int> n{0};
    auto viewer = fetch("/u/ok-" + std::to_string(++n));
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->status, 200);
    EXPECT_NE(viewer->body.find(kViewerTitle), std::string::npos);
    auto file = fetch("/res/small.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->body, "small file\n");
}

std::vector<std::function<void()>> backendFaultJobs() {
    std::vector<std::function<void()>> jobs;
    for (const auto& f : kBackendFaults)
        jobs.push_back([id = f.id] {
            SCOPED_TRACE(id);
            auto page = fetch("/u/" + id);
            ASSERT_TRUE(page);
            EXPECT_EQ(page->status, 404);
            EXPECT_NE(page->body.find(kNotFoundTitle), std::string::npos);
        });
    return jobs;
}

// Waits (bounded) for the count to come down to `limit`; returns the last count.
// Descriptors beside the back-end connections the pool keeps idle: the pool
// may hold none to its limit at any time, and each such connection is two
// descriptors of this process (the fake back-end runs here too).
int fdsBesidePool() { return hardening::fdCount() - 2 * hardening::backend().open(); }

int settlesTo(const std::function<int()>& count, int limit, std::chrono::milliseconds wait = 5s) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    int n = count();
    while (n > limit && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        n = count();
    }
    return n;
}

TEST(PeerFaults, BackendFaultsGiveTheErrorPageAndTheirLogLineOnly) {
    hardening::takeLogLines();
    int good = whileRunning(backendFaultJobs(), goodRequests);
    EXPECT_GT(good, 0);

    std::vector<std::string> errors;
    for (const auto& l : hardening::takeLogLines())
        if (l.find("[ERR]") != std::string::npos) errors.push_back(l);
    EXPECT_EQ(errors.size(), kBackendFaults.size()) << ::testing::PrintToString(errors);
    for (const auto& f : kBackendFaults) {
        int hits = 0, expected = 0;
        for (const auto& l : errors) hits += l.find(f.logged) != std::string::npos;
        for (const auto& g : kBackendFaults) expected += g.logged == f.logged;
        EXPECT_EQ(hits, expected) << f.id << ": " << ::testing::PrintToString(errors);
    }
}

// Brings the client's pool of idle back-end connections to one known state,
// full with live connections: requests that overlap (each answer takes a
// second) need a connection each, and all of them are given back. How full
// the pool happened to be after some faults is not a leak, so descriptors
// are counted only with the pool in this state.
void fillThePool() {
    const int pooled = int(larkvault::larkapi::detail::kMaxIdlePerHost);
    static std::atomic<int> n{0};
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::vector<std::thread> overlapping;
        for (int i = 0; i < pooled; ++i)
            overlapping.emplace_back([] {
                auto page = fetch("/u/slow-" + std::to_string(++n));
                ASSERT_TRUE(page);
                EXPECT_NE(page->body.find("<title>fault.txt"), std::string::npos);
            });
        for (auto& t : overlapping) t.join();
        // As many live connections as the pool keeps, and nothing else under
        // way: those are the pool, and it holds nothing more.
        if (settlesTo([] { return hardening::backend().open(); }, pooled) == pooled) return;
    }
    ADD_FAILURE() << "the pool never filled";
}

TEST(PeerFaults, BackendFaultsLeaveNoThreadOrDescriptorBehind) {
    // The first round fills the server's pools (threads, stacks, buffers).
    whileRunning(backendFaultJobs(), goodRequests);
    fillThePool();
    const int fds = hardening::fdCount();
    const int threads = hardening::threadCount();

    for (int round = 0; round < 3; ++round) whileRunning(backendFaultJobs(), goodRequests);

    // Every stalled exchange was given up and its connection closed; with
    // the pool as it was, the descriptors are those of before.
    fillThePool();
    EXPECT_LE(settlesTo(hardening::fdCount, fds), fds);
    // Pooled threads are reused, not added per fault.
    EXPECT_LE(hardening::threadCount(), threads + 2);
}

// A client that sends a request for a big file and then does `fault`.
void bigFileClient(const std::function<void(RawClient&)>& fault) {
    RawClient c(webPort());
    int small = 4096;
    ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    c.send("GET /res/big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
    fault(c);
}

void resetOnClose(RawClient& c) {
    linger l{1, 0};
    ::setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

TEST(PeerFaults, ClientsThatVanishOrStopReadingCostOnlyTheirOwnConnection) {
    goodRequests();
    const int fds = fdsBesidePool();
    const int threads = hardening::threadCount();

    std::vector<std::function<void()>> jobs;
    for (int i = 0; i < 6; ++i) {
        // Reads part of the answer, then goes away, with a reset or a close.
        jobs.push_back([i] {
            bigFileClient([i](RawClient& c) {
                std::this_thread::sleep_for(50ms);
                c.read_response(false, 100ms);
                if (i % 2) resetOnClose(c);
            });
        });
        // Reads nothing for a while, its buffers full, then goes away.
        jobs.push_back([] { bigFileClient([](RawClient&) { std::this_thread::sleep_for(1500ms); }); });
    }
    whileRunning(jobs, goodRequests);

    EXPECT_LE(settlesTo(fdsBesidePool, fds), fds);
    // The writers of the abandoned answers return to the pool and the pool
    // shrinks only after a while: at most one pooled thread per client, the
    // one that sent the good requests meanwhile included.
    EXPECT_LE(hardening::threadCount(), threads + int(jobs.size()) + 1);
    // And a reader that does read still gets the whole file.
    auto whole = fetch("/res/big.bin");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body.size(), hardening::kBigFileBytes);
}

TEST(PeerFaults, HeadersSentByteByByteHoldNoThread) {
    goodRequests();
    const int threads = hardening::threadCount();
    const std::string request = "GET /res/small.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    constexpr int kClients = 20;
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < kClients; ++i) slow.push_back(std::make_unique<RawClient>(webPort()));

    int peak = 0;
    for (std::size_t at = 0; at < request.size(); ++at) {
        for (auto& c : slow) c->send(request.substr(at, 1));
        if (at % 8 == 0) goodRequests();
        peak = std::max(peak, hardening::threadCount());
        std::this_thread::sleep_for(50ms);
    }
    // A connection still sending its header waits without a thread.
    EXPECT_LT(peak, threads + kClients / 2);
    for (auto& c : slow) {
        auto r = c->read_response();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, "small file\n");
    }
}

}  // namespace

namespace {

// Viewers whose clients hang up (a close, or a half-close) while the
// back-end takes its time: the exchanges are given up, and nothing is
// logged, as for any write to a client that has gone.
TEST(PeerFaults, AViewerWhoseClientLeavesLogsNothing) {
    hardening::takeLogLines();
    static std::atomic<int> n{0};
    for (bool half : {false, true}) {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(std::make_unique<RawClient>(webPort()));
            clients.back()->send("GET /u/hang-leave" + std::to_string(++n) + " HTTP/1.1\r\nHost: x\r\n\r\n");
            if (half) ::shutdown(clients.back()->fd(), SHUT_WR);
        }
        std::this_thread::sleep_for(300ms);  // the exchanges under way, then given up
        clients.clear();
    }
    std::this_thread::sleep_for(300ms);
    std::vector<std::string> errors;
    for (const auto& l : hardening::takeLogLines())
        if (l.find("[ERR]") != std::string::npos) errors.push_back(l);
    EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    auto page = fetch("/u/ok-after-leaving");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
}

}  // namespace
