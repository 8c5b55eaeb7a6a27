// The server's lifecycle: listening, serving on the loops, stopping. The
// work itself is in loop.cpp (events), connection.cpp (requests) and
// listener.cpp (accepting).
#include <utility>  // before Asio: Boost 1.74 uses std::exchange without it

#include "platform/http/server.h"

#include <sched.h>
#include <sys/socket.h>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <future>

#include "platform/http/connection.h"
#include "platform/http/server_log.h"
#include "platform/http/server_state.h"

namespace platform::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// The affinity mask comes first, so a process pinned to 2 of 16 cores counts 2. The fallback,
// hardware_concurrency(), may return 0 when it cannot tell, hence the floor of 1.
unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

std::string endpoint_text(const tcp::endpoint& ep) {
    auto addr = ep.address();
    if (addr.is_v6() && addr.to_v6().is_v4_mapped())
        addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
    if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
    return addr.to_string() + ":" + std::to_string(ep.port());
}

}  // namespace

// Only builds the loops; their threads start in serve(). At least one loop always exists, which
// listen() relies on when it takes loops[0].
ServerState::ServerState(Handler h, ServerOptions o) : handler(std::move(h)), options(o) {
    unsigned n = options.io_threads ? options.io_threads : usable_cores();
    for (unsigned i = 0; i < n; ++i) loops.push_back(std::make_unique<Loop>(*this));
}

ServerState::~ServerState() = default;

// Adds a signed change to the unsigned total. A negative delta wraps when cast, and the addition
// wraps back: 100 + size_t(-30) is 70. fetch_add returns the old value, so adding delta again
// gives the total this call produced, without a second load that could see other threads' changes.
void ServerState::note_head_bytes(std::ptrdiff_t delta) {
    std::size_t now = head_bytes.fetch_add(std::size_t(delta), std::memory_order_relaxed) + std::size_t(delta);
    if (delta <= 0 || now <= options.max_pending_head_bytes) return;
    // Over the budget: every loop refuses its largest unfinished heads.
    if (evicting.exchange(true, std::memory_order_acq_rel)) return;
    // Counts the loops that have yet to evict. The last one clears `evicting`, so while a round is
    // under way further calls over the budget post nothing. It is shared because the posted work
    // outlives this call.
    auto left = std::make_shared<std::atomic<std::size_t>>(loops.size());
    for (auto& l : loops)
        asio::post(l->ctx, [this, lp = l.get(), left] {
            lp->evict_heads();
            if (left->fetch_sub(1) == 1) evicting.store(false, std::memory_order_release);
        });
}

// Keeps the first failure's text and wakes serve(), which returns it. Nothing is torn down here,
// since teardown() joins the loop threads and so must not run on one of them.
void ServerState::fail(std::string text) {
    std::lock_guard lk(life_mu);
    if (fatal.empty()) fatal = std::move(text);
    if (life < Life::ending) life = Life::ending;
    life_cv.notify_all();
}

// Ends everything in a fixed order: acceptors, then connections, then the loop threads. Never call
// it on a loop's thread, which it would wait for and join, nor with life_mu held, which it locks
// itself.
void ServerState::teardown() {
    {
        // One thread tears down; any other caller waits until it is over, so
        // that serve() never returns while stop() is still at work.
        std::unique_lock lk(life_mu);
        if (life >= Life::tearing_down) {
            life_cv.wait(lk, [&] { return life == Life::down; });
            return;
        }
        life = Life::tearing_down;
    }
    // The loop threads run once serve() has started them, under the lock.
    bool running;
    {
        std::lock_guard lk(life_mu);
        // serve() starts all the loops in one locked section, so the first thread speaks for the
        // rest.
        running = !loops.empty() && loops[0]->thread.joinable();
    }
    // Stop accepting, on the thread that owns the acceptors.
    if (!acceptors.empty() && running) {
        // The closure uses `done` and `acceptors` by reference; waiting here keeps `done` alive
        // until it has run, and has the acceptors closed before any shut_all() is posted.
        std::promise<void> done;
        asio::post(loops[0]->ctx, [&] {
            boost::system::error_code ignored;
            for (auto& a : acceptors) a.close(ignored);
            done.set_value();
        });
        done.get_future().wait();
    } else {
        boost::system::error_code ignored;
        for (auto& a : acceptors) a.close(ignored);
    }
    if (running) {
        // Every connection ends on its own loop; requests that wait are
        // cancelled and unwind.
        for (auto& loop : loops) asio::post(loop->ctx, [lp = loop.get()] { lp->shut_all(); });
        // Returns at once when no connection is open. After five seconds teardown goes on
        // regardless, so a connection that does not end cannot hold up stop() for good.
        std::unique_lock lk(life_mu);
        life_cv.wait_for(lk, 5s, [&] {
            for (auto& loop : loops)
                if (loop->open_count.load(std::memory_order_relaxed) != 0) return false;
            return true;
        });
    }
    // Every loop is told to stop before the first join, so none waits for its turn to wind down.
    // Loops that never started have no thread to join.
    for (auto& loop : loops) loop->stop();
    for (auto& loop : loops)
        if (loop->thread.joinable()) loop->thread.join();
    std::lock_guard lk(life_mu);
    life = Life::down;
    life_cv.notify_all();
}

// --- public -----------------------------------------------------------------

struct Server::Impl : ServerState {
    using ServerState::ServerState;
};

Server::Server(Handler handler, ServerOptions options) : impl_(std::make_unique<Impl>(std::move(handler), options)) {}

// stop() has normally joined `background` already, leaving nothing for the second line to do. The
// loop threads are joined before impl_, which they use, is destroyed.
Server::~Server() {
    stop();
    if (impl_->background.joinable()) impl_->background.join();
}

// Adds one listener per successful call, so several addresses can be served. Call it before
// serve(): that sizes accept_delay and arms the acceptors present at that moment, and this
// function takes no lock.
std::error_code Server::listen(const std::string& address, std::uint16_t port, std::string* error_text) {
    auto& ctx = impl_->loops[0]->ctx;
    std::string where;
    if (address.empty())
        where = ":" + std::to_string(port);
    else if (address.find(':') != std::string::npos)
        where = "[" + address + "]:" + std::to_string(port);
    else
        where = address + ":" + std::to_string(port);

    auto failed = [&](const char* op, const boost::system::error_code& ec) {
        if (error_text) *error_text = "listen tcp " + where + ": " + op + ": " + errno_text(ec.value());
        return std::error_code(ec.value(), std::generic_category());
    };

    std::vector<tcp::endpoint> endpoints;
    boost::system::error_code ec;
    if (address.empty()) {
        endpoints.emplace_back(tcp::v6(), port);
    } else {
        // A literal address needs no lookup. Anything else is resolved on the calling thread,
        // which blocks meanwhile, and only the first result is used.
        auto addr = asio::ip::make_address(address, ec);
        if (!ec) {
            endpoints.emplace_back(addr, port);
        } else {
            tcp::resolver resolver(ctx);
            auto results = resolver.resolve(address, std::to_string(port), ec);
            if (ec || results.empty()) {
                if (error_text) *error_text = "listen tcp " + where + ": lookup " + address + ": no such host";
                return std::make_error_code(std::errc::address_not_available);
            }
            endpoints.push_back(results.begin()->endpoint());
        }
    }

    tcp::acceptor acceptor(ctx);
    tcp::endpoint ep = endpoints.front();
    acceptor.open(ep.protocol(), ec);
    if (ec && address.empty()) {
        // No IPv6 here: every IPv4 address then.
        ep = tcp::endpoint(tcp::v4(), port);
        acceptor.open(ep.protocol(), ec);
    }
    if (ec) return failed("socket", ec);
    // Has to precede bind(). With it one IPv6 socket also takes IPv4 clients, so an empty address
    // needs a single acceptor.
    if (ep.protocol() == tcp::v6() && address.empty()) acceptor.set_option(asio::ip::v6_only(false), ec);
    // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(ep, ec);
    // Only a missing IPv6 leads to the second attempt; a port already in use is reported as a bind
    // error.
    if (ec && address.empty() && ep.protocol() == tcp::v6() &&
        (ec.value() == EADDRNOTAVAIL || ec.value() == EAFNOSUPPORT)) {
        // IPv6 switched off in the kernel: every IPv4 address then.
        boost::system::error_code ignored;
        acceptor.close(ignored);
        ep = tcp::endpoint(tcp::v4(), port);
        acceptor.open(ep.protocol(), ec);
        if (ec) return failed("socket", ec);
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        acceptor.bind(ep, ec);
    }
    if (ec) return failed("bind", ec);
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return failed("listen", ec);
    // An accept that finds no client waiting then returns at once instead of holding up loop 0.
    acceptor.non_blocking(true, ec);

    // Asks the socket for its port, because with port 0 the kernel has just chosen one.
    auto local = acceptor.local_endpoint(ec);
    std::string text = address.empty()
                           ? (ep.protocol() == tcp::v6() ? "[::]:" : "0.0.0.0:") + std::to_string(local.port())
                           : endpoint_text(local);
    // The text and its acceptor share an index, so the two are always added together.
    impl_->listen_texts.push_back(text);
    impl_->acceptors.push_back(std::move(acceptor));
    if (error_text) error_text->clear();
    return {};
}

// Speaks for the first listener only; 0 when there is none.
std::uint16_t Server::port() const {
    if (impl_->acceptors.empty()) return 0;
    boost::system::error_code ec;
    return impl_->acceptors.front().local_endpoint(ec).port();
}

// Works once per server, since `life` never goes back: a later call, or one after stop(), gets
// "http: Server closed". Without a listener `life` stays ready, so listen() and serve() can still
// follow.
std::string Server::serve() {
    Impl& s = *impl_;
    {
        std::lock_guard lk(s.life_mu);
        if (s.life != ServerState::Life::ready) return "http: Server closed";
        if (s.acceptors.empty()) return "http: no listener";
        s.life = ServerState::Life::serving;
        // Started under the lock, so that a stop() meanwhile finds every
        // loop thread it has to join.
        s.accept_delay.assign(s.acceptors.size(), 0ms);
        // Queued before the threads start, so this is the first work serve() gives loop 0, on the
        // thread that owns the acceptors.
        for (std::size_t i = 0; i < s.acceptors.size(); ++i) asio::post(s.loops[0]->ctx, [&s, i] { s.arm_accept(i); });
        asio::post(s.loops[0]->ctx, [&s] { s.watch_memory(); });
        for (auto& loop : s.loops) loop->start();
    }

    std::unique_lock lk(s.life_mu);
    s.life_cv.wait(lk, [&] { return s.life != ServerState::Life::serving; });
    std::string result = s.fatal;
    // teardown() locks life_mu itself, so holding it here would deadlock.
    lk.unlock();
    s.teardown();
    return result;
}

// Call it once: assigning over a std::thread that is still joinable terminates the program. The
// text serve() returns is dropped.
void Server::start() {
    impl_->background = std::thread([this] { serve(); });
    // Callers may connect right away: the listening socket already queues
    // connections until the loops take them.
}

// Works in any state and may be repeated. Before serve() it makes a later serve() return at once;
// during it, both threads reach teardown() and one waits for the other.
void Server::stop() {
    Impl& s = *impl_;
    {
        std::lock_guard lk(s.life_mu);
        if (s.life < ServerState::Life::ending) s.life = ServerState::Life::ending;
        s.life_cv.notify_all();
    }
    // A thread cannot join itself, hence the id check. After the join, serve() has usually torn
    // everything down and the call below returns immediately.
    if (s.background.joinable() && s.background.get_id() != std::this_thread::get_id()) s.background.join();
    s.teardown();
}

}  // namespace platform::http
