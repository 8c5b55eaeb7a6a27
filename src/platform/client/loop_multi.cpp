#include "platform/client/loop_multi.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/client/easy_handle.h"
#include "platform/task/event.h"

namespace platform::client::detail {

namespace {

constexpr auto kTick = std::chrono::seconds(1);

// libcurl never closes a connection for the cache's size: which connections
// stay is decided by the pool's counts (connection_pool.h).
constexpr long kCacheUnbounded = 1L << 20;

unsigned wantedEvents(int what) {
    return ((what & CURL_POLL_IN) ? EventLoop::readable : 0u) | ((what & CURL_POLL_OUT) ? EventLoop::writable : 0u);
}

}  // namespace

LoopMulti::LoopMulti(EventLoop& loop) : loop_(loop) {
    initCurl();
    multi_ = curl_multi_init();
    if (!multi_) return;
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kCacheUnbounded);
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &LoopMulti::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &LoopMulti::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

LoopMulti::~LoopMulti() { close(); }

// Transfers still attached here belong to requests that never ended.
void LoopMulti::close() {
    if (!multi_) return;
    closed_ = true;
    timer_.reset();
    tick_.reset();
    watches_.clear();  // while the sockets are still libcurl's
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
    transfers_.clear();
    waiters_.clear();
    for (auto& [key, h] : hosts_)
        while (h->idle > 0) h->takeIdle();
}

HostState& LoopMulti::host(const std::string& key) {
    auto& h = hosts_[key];
    if (!h) h = std::make_unique<HostState>(IdleSlots::instance().host(key));
    return *h;
}

CURLcode LoopMulti::start(Transfer& t) {
    if (!multi_) return CURLE_OUT_OF_MEMORY;
    HostState* h = nullptr;
    try {
        h = &host(t.key);
    } catch (const std::bad_alloc&) {
        return CURLE_OUT_OF_MEMORY;
    }
    t.host = h;
    t.loop = this;
    t.id = nextId_++;
    h->expire(Clock::now(), IdleSlots::instance().limits().idleTimeout);
    curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(t.easy, CURLOPT_SOCKOPTDATA, &t);
    curl_easy_setopt(t.easy, CURLOPT_CLOSESOCKETDATA, this);
    if (h->shouldWait()) {
        try {
            waiters_[t.id] = &t;
            h->waiting.push_back(t.id);
        } catch (const std::bad_alloc&) {
            waiters_.erase(t.id);
            return add(t);
        }
        t.waiting = true;
        // Never longer than opening a connection would take.
        try {
            t.waitTimer = loop_.after(h->openCost, [this, id = t.id] {
                if (closed_) return;
                auto it = waiters_.find(id);
                if (it == waiters_.end()) return;
                Transfer& w = *it->second;
                unqueue(w);
                if (CURLcode c = add(w); c != CURLE_OK) finish(w, c);
            });
        } catch (const std::bad_alloc&) {
            unqueue(t);
            return add(t);
        }
        return CURLE_OK;
    }
    return add(t);
}

CURLcode LoopMulti::add(Transfer& t) {
    HostState& h = *t.host;
    // Until a TLS host is known, a second exchange waits for the first
    // connection's protocol rather than opening its own: on HTTP/2 it then
    // becomes a stream of it. (Plain HTTP is always HTTP/1.1 here.)
    const bool mayMultiplex = t.key.rfind("https://", 0) == 0 && (!h.known || h.multiplexed);
    curl_easy_setopt(t.easy, CURLOPT_PIPEWAIT, mayMultiplex ? 1L : 0L);
    try {
        transfers_[t.easy] = &t;
    } catch (const std::bad_alloc&) {
        return CURLE_OUT_OF_MEMORY;
    }
    if (CURLMcode added = curl_multi_add_handle(multi_, t.easy); added != CURLM_OK) {
        transfers_.erase(t.easy);
        return added == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
    }
    if (h.idle > 0) h.takeIdle();
    ++h.running;
    t.added = true;
    if (t.abortCheck && !tick_) startTick();
    return CURLE_OK;
}

// Takes `t` out of the exchanges waiting for a connection.
void LoopMulti::unqueue(Transfer& t) {
    if (!t.waiting) return;
    t.waiting = false;
    waiters_.erase(t.id);
    auto& q = t.host->waiting;
    if (auto i = std::find(q.begin(), q.end(), t.id); i != q.end()) q.erase(i);
    t.waitTimer.reset();
}

void LoopMulti::stop(Transfer& t) {
    unqueue(t);
    if (t.added) {
        const bool early = !t.ended;
        if (early) {  // stopped early: its connection goes with it, unless streams share it
            t.ended = true;
            --t.host->running;
            releaseSlot(t);
            // libcurl closes a socket still connecting without our close
            // callback and only then says it no longer wants it, when the
            // number may be another's: its watches go now, while the
            // numbers are still its own. A stream's connection stays.
            if (!t.http2 && !t.host->multiplexed) {
                for (auto it = watches_.begin(); it != watches_.end();)
                    it = it->second.owner == t.easy ? watches_.erase(it) : std::next(it);
            }
        }
        if (multi_) curl_multi_remove_handle(multi_, t.easy);
        transfers_.erase(t.easy);
        t.added = false;
        if (early && !t.http2 && !t.host->multiplexed) {
            // Its connection closed with it, through our callback or not.
            for (auto it = sockets_.begin(); it != sockets_.end();)
                it = it->second.owner == t.easy ? sockets_.erase(it) : std::next(it);
        }
        if (early) audit(*t.host);
    }
    curl_easy_setopt(t.easy, CURLOPT_FORBID_REUSE, 0L);
    curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(t.easy, CURLOPT_SOCKOPTDATA, nullptr);
}

void LoopMulti::attach(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &LoopMulti::onBody);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &LoopMulti::onHeader);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &LoopMulti::onSockopt);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &LoopMulti::onCloseSocket);
}

int LoopMulti::onSockopt(void* p, curl_socket_t fd, curlsocktype purpose) {
    if (!p) return CURL_SOCKOPT_OK;  // a handle driven by someone else
    auto& t = *static_cast<Transfer*>(p);
    if (purpose == CURLSOCKTYPE_IPCXN) {
        try {
            struct stat st {};
            ::fstat(fd, &st);
            t.loop->sockets_[fd] = {t.host, t.easy, static_cast<unsigned long>(st.st_ino)};
            t.sock = fd;
        } catch (const std::bad_alloc&) {
            return CURL_SOCKOPT_ERROR;
        }
    }
    return CURL_SOCKOPT_OK;
}

int LoopMulti::onCloseSocket(void* p, curl_socket_t fd) {
    auto* self = static_cast<LoopMulti*>(p);
    if (!self) return ::close(fd);
    self->sockets_.erase(fd);
    // libcurl may close a socket before it says it no longer wants it (one
    // it abandons mid-transfer): the watch goes first, while the number is
    // still this socket's and not one another thread has just been given.
    self->watches_.erase(fd);
    return ::close(fd);
}

void LoopMulti::shut(curl_socket_t fd) {
    ::shutdown(fd, SHUT_RDWR);
    if (auto it = sockets_.find(fd); it != sockets_.end()) it->second.shut = true;
}

// With nothing under way to a host on this loop, every connection open to it
// is idle: more than the count holds slots for are shut. libcurl decides
// which cached connection an exchange takes, and drops a dead one only when
// it looks, so the count and the cache can part for a moment; this is where
// the rule is made to hold again.
void LoopMulti::audit(HostState& h) {
    if (h.running != 0 || h.multiplexed) return;
    int open = 0;
    for (auto it = sockets_.begin(); it != sockets_.end();) {
        if (it->second.host == &h && !stillOurs(it->first, it->second)) {
            it = sockets_.erase(it);  // closed without our callback: the number is not ours to touch
            continue;
        }
        if (it->second.host == &h && !it->second.shut && !watches_.count(it->first)) ++open;
        ++it;
    }
    for (auto it = sockets_.begin(); open > h.idle && it != sockets_.end(); ++it) {
        if (it->second.host != &h || it->second.shut || watches_.count(it->first)) continue;
        shut(it->first);
        --open;
    }
}

// Whether `fd` is still the socket that was recorded under its number.
bool LoopMulti::stillOurs(curl_socket_t fd, const Socket& sock) const {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && static_cast<unsigned long>(st.st_ino) == sock.ino;
}

void LoopMulti::releaseSlot(Transfer& t) {
    if (!t.slot) return;
    t.slot = false;
    IdleSlots::instance().give(*t.host->slots);
}

// Whether the transfer's connection stays open once it ends, asked again as
// each piece of the answer arrives: the last answer is the one that counts,
// and nothing else runs on this loop between it and the end.
void LoopMulti::decide(Transfer& t) {
    HostState& h = *t.host;
    bool keep = true;
    if ((t.http2 && h.running > 1) || !h.waiting.empty()) {
        releaseSlot(t);  // it will not be idle
    } else if (!t.slot) {
        t.slot = IdleSlots::instance().take(*h.slots);
        keep = t.slot;
    }
    if (t.forbid == keep) {
        t.forbid = !keep;
        curl_easy_setopt(t.easy, CURLOPT_FORBID_REUSE, t.forbid ? 1L : 0L);
    }
}

std::size_t LoopMulti::onBody(char* data, std::size_t size, std::size_t n, void* p) {
    if (!p) return size * n;
    auto& t = *static_cast<Transfer*>(p);
    t.loop->decide(t);
    return t.sink ? t.sink(data, size * n, t.sinkData) : size * n;
}

std::size_t LoopMulti::onHeader(char* data, std::size_t size, std::size_t n, void* p) {
    const std::size_t len = size * n;
    if (!p) return len;
    auto& t = *static_cast<Transfer*>(p);
    if (len <= 2 && (data[0] == '\r' || data[0] == '\n')) {  // the end of a head
        long version = 0;
        curl_easy_getinfo(t.easy, CURLINFO_HTTP_VERSION, &version);
        t.http2 = version == CURL_HTTP_VERSION_2_0;
        t.loop->decide(t);
    }
    return len;
}

void LoopMulti::finish(Transfer& t, CURLcode c) {
    if (t.done) return;
    t.done = true;
    t.code = c;
    if (t.finished) t.finished->set();
}

// An ended transfer's connection: to the first exchange waiting for one,
// else idle on the slot it holds, unless it closed.
void LoopMulti::giveBack(Transfer& t) {
    HostState& h = *t.host;
    t.ended = true;
    --h.running;
    long version = 0;
    curl_easy_getinfo(t.easy, CURLINFO_HTTP_VERSION, &version);
    if (version != 0) {
        h.known = true;
        h.multiplexed = version == CURL_HTTP_VERSION_2_0;
    }
    long opened = 0;
    curl_easy_getinfo(t.easy, CURLINFO_NUM_CONNECTS, &opened);
    if (opened > 0) {
        curl_off_t tls = 0, tcp = 0, queued = 0;
        curl_easy_getinfo(t.easy, CURLINFO_APPCONNECT_TIME_T, &tls);
        curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &tcp);
        curl_easy_getinfo(t.easy, CURLINFO_NAMELOOKUP_TIME_T, &queued);
        curl_off_t took = (tls > 0 ? tls : tcp) - queued;
        if (took > 0) h.noteOpen(std::chrono::microseconds(took));
    }
    const curl_socket_t sock = t.code == CURLE_OK && !t.forbid ? openSocket(t) : CURL_SOCKET_BAD;
    const bool open = sock != CURL_SOCKET_BAD;
    const bool free = open && !(t.http2 && h.running > 0);
    if (!free) {
        releaseSlot(t);
        return;
    }
    while (!h.waiting.empty()) {
        auto it = waiters_.find(h.waiting.front());
        if (it == waiters_.end()) {
            h.waiting.pop_front();
            continue;
        }
        Transfer& w = *it->second;
        unqueue(w);
        releaseSlot(t);
        // Added now, before anything else runs here, it finds the connection
        // that has just become free.
        if (CURLcode c = add(w); c != CURLE_OK) {
            finish(w, c);
            continue;
        }
        return;
    }
    if (!t.slot && !IdleSlots::instance().take(*h.slots)) {
        // The exchange it was kept for went its own way meanwhile, and no slot
        // is free: the connection is shut at once (the peer sees it closed)
        // and libcurl, finding it dead, drops it on its next look.
        shut(sock);
        return;
    }
    t.slot = false;  // the slot is the idle connection's now
    h.addIdle(Clock::now());
}

// The socket of an ended transfer's connection if libcurl kept it open. Over
// HTTP/1.1 that is the one it last named for the transfer, while it is still
// open and nobody else's: libcurl's own answer (CURLINFO_ACTIVESOCKET) looks
// through every connection of the cache, which costs more than the whole
// exchange once thousands are open. Streams share their connection, and are
// few: libcurl is asked. So it is when libcurl never named a socket for the
// transfer (it does not always, for a connection taken from the cache).
curl_socket_t LoopMulti::openSocket(const Transfer& t) const {
    if (t.http2 || t.sock == CURL_SOCKET_BAD) {
        curl_socket_t sock = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(t.easy, CURLINFO_ACTIVESOCKET, &sock) != CURLE_OK) return CURL_SOCKET_BAD;
        return sock;
    }
    auto it = sockets_.find(t.sock);
    if (it == sockets_.end() || it->second.owner != t.easy || it->second.shut) return CURL_SOCKET_BAD;
    return t.sock;
}

void LoopMulti::act(curl_socket_t s, int mask) {
    if (closed_) return;
    int running = 0;
    curl_multi_socket_action(multi_, s, mask, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        auto it = transfers_.find(m->easy_handle);
        if (it == transfers_.end() || it->second->ended) continue;
        Transfer& t = *it->second;
        if (!t.done) t.code = m->data.result;
        giveBack(t);
        audit(*t.host);
        finish(t, m->data.result);
    }
}

int LoopMulti::onSocket(CURL* easy, curl_socket_t s, int what, void* userp, void*) {
    auto* self = static_cast<LoopMulti*>(userp);
    auto& watches = self->watches_;
    if (what == CURL_POLL_REMOVE) {
        watches.erase(s);
        return 0;
    }
    if (self->closed_) return -1;
    if (auto known = self->sockets_.find(s); known != self->sockets_.end()) known->second.owner = easy;
    if (auto running = self->transfers_.find(easy); running != self->transfers_.end()) running->second->sock = s;
    if (auto it = watches.find(s); it != watches.end()) {
        Watch& w = it->second;
        w.owner = easy;
        if (w.wanted != what) {
            w.wanted = what;
            w.handle->want(wantedEvents(what));
        }
        return 0;
    }
    try {
        Watch w;
        w.wanted = what;
        w.owner = easy;
        w.handle = self->loop_.watch(s, wantedEvents(what), [self, s](unsigned ready) {
            self->act(s, ((ready & EventLoop::readable) ? CURL_CSELECT_IN : 0) |
                             ((ready & EventLoop::writable) ? CURL_CSELECT_OUT : 0));
        });
        watches.emplace(s, std::move(w));
    } catch (const std::exception&) {
        return -1;  // the transfer fails
    }
    return 0;
}

// libcurl names one deadline at a time, and moves it often. The loop's timer
// is set again only when the deadline comes earlier than the timer would
// fire: every setting of the earliest timer is a system call.
int LoopMulti::onTimer(CURLM*, long ms, void* userp) {
    auto* self = static_cast<LoopMulti*>(userp);
    if (self->closed_) return 0;
    if (ms < 0) {
        self->due_.reset();
        return 0;
    }
    self->due_ = Clock::now() + std::chrono::milliseconds(ms);
    if (ms > 0) {
        self->armTimer(*self->due_);
    } else if (!self->duePosted_) {
        self->duePosted_ = true;
        self->loop_.post([self] {
            self->duePosted_ = false;
            self->onDue();
        });
    }
    return 0;
}

void LoopMulti::armTimer(Clock::time_point at) {
    if (timerAt_ && *timerAt_ <= at) return;  // it fires first and looks again
    timerAt_ = at;
    timer_ = loop_.after(at - Clock::now(), [this] {
        timerAt_.reset();
        onDue();
    });
}

void LoopMulti::onDue() {
    if (closed_ || !due_) return;
    const auto due = *due_;
    if (due > Clock::now()) {
        armTimer(due);
        return;
    }
    act(CURL_SOCKET_TIMEOUT, 0);
    if (due_ == due) due_.reset();  // libcurl asked for nothing new
}

// Asks the transfers that have an abort check about once a second.
void LoopMulti::startTick() {
    tick_ = loop_.after(kTick, [this] {
        if (closed_) return;
        bool more = false;
        for (auto& [easy, t] : transfers_) {
            if (!t->abortCheck || t->done) continue;
            if ((*t->abortCheck)())
                finish(*t, CURLE_ABORTED_BY_CALLBACK);
            else
                more = true;
        }
        tick_.reset();  // a timer may go from inside its own call
        if (more) startTick();
    });
}

}  // namespace platform::client::detail
