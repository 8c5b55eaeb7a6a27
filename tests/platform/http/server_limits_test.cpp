// What the server does when memory or descriptors run short: the
// connections that hold the most, or have waited longest doing nothing,
// make room; everyone else goes on being served.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/subprocess.h"
#include "test_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::RawClient;

class LimitsTest : public httptest::ServerFixture {
protected:
    void SetUp() override {
        options.io_threads = 1;
        options.max_pending_head_bytes = 1u << 20;
        start();
    }
};

TEST_F(LimitsTest, UnfinishedHeadsOverTheBudgetAreRefusedLargestFirst) {
    // Eight heads that never end, 100 KiB to 240 KiB: 1.33 MiB together.
    std::vector<std::unique_ptr<RawClient>> heads;
    for (int i = 0; i < 8; ++i) {
        heads.push_back(connect());
        heads.back()->send("GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(std::size_t(100 + 20 * i) * 1024, 'p'));
    }
    int refused = 0;
    for (int i = 7; i >= 1; --i) {
        std::string got = heads[std::size_t(i)]->read_until_close(300ms);
        if (got.empty()) continue;
        EXPECT_EQ(got.substr(0, 45), "HTTP/1.1 431 Request Header Fields Too Large\r") << i;
        ++refused;
    }
    EXPECT_GE(refused, 1);
    // The smallest head is kept and completes; complete requests are served.
    heads[0]->send("\r\n\r\n");
    auto r = heads[0]->read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    std::string fresh = exchange("GET /fresh HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(fresh.substr(0, 15), "HTTP/1.1 200 OK");
}

// Separate processes (started with exec, never a bare fork of this
// threaded one) with open-file limits of their own: one holds silent
// connections, one is the new client.
const char kHolder[] = R"(
import resource, socket, sys, time
hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
held = [socket.create_connection(("127.0.0.1", int(sys.argv[1]))) for _ in range(int(sys.argv[2]))]
if sys.argv[3] == "head":  # each holds the start of a head that never ends
    for c in held:
        c.sendall(b"GET /trickle HTTP/1.1\r\nHost: x\r\n")
print("ready", flush=True)
time.sleep(60)
)";
const char kClient[] = R"(
import resource, socket, sys, time
time.sleep(0.3)  # until the server has no descriptor left
hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
c = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
c.settimeout(5)
c.sendall(b"GET /new HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
sys.exit(0 if c.recv(12) == b"HTTP/1.1 200" else 1)
)";

// Whether the descriptors are held by idle connections or by heads that
// never end, the server closes some of them to answer a new client.
TEST_F(LimitsTest, OutOfDescriptorsIdleConnectionsThenUnfinishedHeadsMakeRoom) {
#if defined(__SANITIZE_ADDRESS__)
    // UndefinedBehaviorSanitizer's type checks open a pipe to probe memory;
    // in a process without a descriptor left they report objects as broken.
    GTEST_SKIP() << "needs descriptors the sanitizer runtime takes for itself";
#endif
    for (const char* held : {"idle", "head"}) {
        SCOPED_TRACE(held);
        testsupport::Subprocess holder("/usr/bin/python3", {"-c", kHolder, std::to_string(port_), "40", held}, "/");
        ASSERT_TRUE(holder.wait_for_output("ready")) << holder.err();
        std::this_thread::sleep_for(100ms);  // the server has taken them all

        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
        testsupport::Subprocess client("/usr/bin/python3", {"-c", kClient, std::to_string(port_)}, "/");
        // While the client starts, every descriptor left is taken: the server
        // can accept it only by closing one of the held connections.
        std::vector<int> filler;
        for (int fd; (fd = ::dup(2)) >= 0;) {
            filler.push_back(fd);
            if (filler.size() > 100000) break;
        }
        rlimit low = old;
        low.rlim_cur = rlim_t(filler.empty() ? 0 : filler.back() + 1);
        ::setrlimit(RLIMIT_NOFILE, &low);
        int status = client.wait(std::chrono::seconds(20));
        for (int fd : filler) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &old);
        EXPECT_EQ(status, 0) << "the new client got its answer; " << client.err();
    }
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

class BurstTest : public httptest::ServerFixture {
protected:
    void SetUp() override {
        options.io_threads = 1;
        start();
    }
};

TEST_F(BurstTest, TheHeapGoesBackToTheSystemOnceABurstHasEnded) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators keep memory by their own rules";
#endif
    const long before = resident_kib();
    std::unique_ptr<RawClient> stays;
    {
        // 400 heads of 100 KiB that never end, sent in small pieces so that
        // each buffer grows step by step: about 40 MiB held.
        std::vector<std::unique_ptr<RawClient>> heads;
        for (int i = 0; i < 400; ++i) {
            heads.push_back(connect());
            heads.back()->send("GET / HTTP/1.1\r\nHost: x\r\n");
        }
        const std::string piece = "X-Pad: " + std::string(1000, 'p') + "\r\n";
        for (int round = 0; round < 100; ++round)
            for (auto& h : heads) h->send(piece);
        // A connection that comes last and stays: what it holds lies above
        // the burst's memory in the heap.
        stays = connect();
        stays->send("GET / HTTP/1.1\r\nHost: x\r\n" + piece);
        std::this_thread::sleep_for(300ms);
        ASSERT_GT(resident_kib() - before, 30 * 1024) << "the heads are held";
    }  // the burst's clients go
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (resident_kib() - before > 6 * 1024 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_LE(resident_kib() - before, 6 * 1024) << "KiB kept after the burst";
    std::string fresh = exchange("GET /fresh HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(fresh.substr(0, 15), "HTTP/1.1 200 OK");
}

}  // namespace
