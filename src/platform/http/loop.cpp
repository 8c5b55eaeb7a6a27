// The server's event loops: one thread each, each with the epoll set of its
// EpollLoop, in which its connections stay registered, edge-triggered, for
// their whole life. The loop takes the ready connections in batches and lets
// each do its work: read, start a request task, or resume the task that
// waits on it.
#include <algorithm>
#include <boost/asio/post.hpp>

#include "platform/http/connection.h"
#include "platform/http/server_log.h"
#include "platform/http/server_state.h"
#include "platform/http/socket_io.h"

namespace platform::http {

namespace asio = boost::asio;

Loop::Loop(ServerState& s) : srv(s) {
    if (s.options.on_loop_setup) s.options.on_loop_setup(*this);
}

Loop::~Loop() {
    // Connections still here belong to requests that never ended; their
    // frames are left as they are.
    closed.clear();
}

// The one place where a suspended task of the server goes on: a request's
// task through its connection (which reads on once the request is over),
// any other directly.
void Loop::resume_soon(platform::task::Task& t) {
    asio::post(ctx, [anchor = t.anchor()] {
        platform::task::Task* task = *anchor;
        if (!task || !task->started() || task->finished()) return;
        if (auto* c = static_cast<Conn*>(task->owner()))
            c->resume_request(true);
        else
            task->resume();
    });
}

void Loop::on_error(const std::exception& e) { log_server_error(std::string("http: ") + e.what()); }

void Loop::start() {
    thread = std::thread([this] {
        block_sigpipe_for_good();
        run();
    });
}

void Loop::open(std::shared_ptr<Conn> c) {
    if (!c->register_events()) {
        log_server_error("http: epoll_ctl: " + errno_text(errno));
        return;  // the connection goes with `c`
    }
    Conn& conn = *c;
    conns.emplace(&conn, std::move(c));
    open_count.store(conns.size(), std::memory_order_relaxed);
    if (conns.size() > peak_count.load(std::memory_order_relaxed))
        peak_count.store(conns.size(), std::memory_order_relaxed);
    move_between(conn, Between::idle);
}

void Loop::move_between(Conn& c, Between to) {
    if (to == c.between_) return;
    if (c.between_ != Between::no) {
        ConnList& from = c.between_ == Between::idle ? idle : heads;
        if (c.between_prev)
            c.between_prev->between_next = c.between_next;
        else
            from.first = c.between_next;
        if (c.between_next)
            c.between_next->between_prev = c.between_prev;
        else
            from.last = c.between_prev;
        c.between_prev = c.between_next = nullptr;
    }
    if (to != Between::no) {
        ConnList& list = to == Between::idle ? idle : heads;
        c.between_prev = list.last;
        if (list.last)
            list.last->between_next = &c;
        else
            list.first = &c;
        list.last = &c;
    }
    c.between_ = to;
}

// The connection is closed: the loop lets go of it, after the batch that may
// still name it.
void Loop::forget(Conn& c) {
    move_between(c, Between::no);
    auto it = conns.find(&c);
    if (it == conns.end()) return;
    closed.push_back(std::move(it->second));
    conns.erase(it);
    open_count.store(conns.size(), std::memory_order_relaxed);
    // Outside a batch nothing else frees it soon: a handler of its own does.
    if (!in_batch() && closed.size() == 1) asio::post(ctx, [this] { closed.clear(); });
    if (conns.empty()) {
        std::lock_guard lk(srv.life_mu);
        srv.life_cv.notify_all();
    }
}

void Loop::make_room(std::size_t count, std::uint64_t accepted_before) {
    // A head still arriving holds a descriptor as an idle connection does; a
    // client that trickles one must not keep every new client out.
    for (ConnList* list : {&idle, &heads}) {
        for (Conn* c = list->first; count > 0 && c;) {
            Conn* next = c->between_next;  // closing takes `c` off the list
            if (c->serial < accepted_before) {
                c->close_now();
                --count;
            }
            c = next;
        }
    }
    closed.clear();
}

// Forgotten connections stay in `closed` until the end, so the pointers
// taken here stay good while some of them close.
void Loop::evict_heads() {
    std::vector<Conn*> holding;
    for (auto& [c, owned] : conns)
        if (c->head_bytes() > 0) holding.push_back(c);
    std::sort(holding.begin(), holding.end(), [](Conn* a, Conn* b) { return a->head_bytes() > b->head_bytes(); });
    const std::size_t target = srv.options.max_pending_head_bytes / 4 * 3;
    for (Conn* c : holding) {
        if (srv.head_bytes.load(std::memory_order_relaxed) <= target) break;
        c->evict_head();
    }
    closed.clear();
}

void Loop::shut_all() {
    std::vector<Conn*> all;
    for (auto& [c, owned] : conns) all.push_back(c);
    for (Conn* c : all) c->shut();
    closed.clear();
}

}  // namespace platform::http
