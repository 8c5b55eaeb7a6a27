// The back-end client against nginx: HTTPS verified against a CA of the
// test's own (named by SSL_CERT_FILE, as an operator would), HTTP/2 when the
// back-end offers it, and the connections each kind of back-end sees under
// concurrent exchanges, counted at the back-end from its access log.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "larkvault/larkapi/request.h"

namespace {

using namespace std::chrono_literals;
using larkvault::larkapi::get;

int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool canConnect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

std::string nginxPath() {
    for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx"})
        if (::access(p, X_OK) == 0) return p;
    return {};
}

// nginx with a certificate from a CA made for this run, on three ports:
// HTTPS with HTTP/2, HTTPS with HTTP/1.1 only, and HTTPS with a certificate
// that no trusted root signed. Access lines are "connection protocol".
class NginxBackends : public ::testing::Environment {
public:
    void SetUp() override {
        if (nginxPath().empty() || run("command -v openssl") != 0) return;
        char tmpl[] = "/tmp/lv-pool-test-XXXXXX";
        dir = ::mkdtemp(tmpl);
        const std::string d = dir;
        const std::string make =
            "cd " + d +
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
            "-out ca.pem -days 2 -subj /CN=test-ca && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
            "-nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 && printf "
            "'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && openssl x509 -req -in "
            "srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 -extfile ext.cnf && openssl "
            "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout self.key -out self.pem -days 2 "
            "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1";
        if (run(make) != 0) return;
        std::system(
            ("mkdir -p " + d + "/root/api/file/x && printf '{\"id\":\"x\"}' > " + d + "/root/api/file/x/info").c_str());
        for (int& p : ports) p = freePort();
        std::ofstream conf(d + "/nginx.conf");
        conf << "daemon off; pid " << d << "/nginx.pid; error_log " << d << "/error.log; worker_processes 2;\n"
             << "events { worker_connections 1024; }\n"
             << "http { log_format conn '$connection $server_protocol'; default_type application/json;\n"
             << "  client_body_temp_path " << d << "; proxy_temp_path " << d << "; fastcgi_temp_path " << d
             << "; uwsgi_temp_path " << d << "; scgi_temp_path " << d << ";\n"
             << "  keepalive_requests 100000; ssl_protocols TLSv1.2 TLSv1.3; root " << d << "/root;\n"
             << "  server { listen 127.0.0.1:" << ports[0] << " ssl http2; ssl_certificate " << d
             << "/srv.pem; ssl_certificate_key " << d << "/srv.key; access_log " << d << "/h2.log conn; }\n"
             << "  server { listen 127.0.0.1:" << ports[1] << " ssl; ssl_certificate " << d
             << "/srv.pem; ssl_certificate_key " << d << "/srv.key; access_log " << d << "/h1.log conn; }\n"
             << "  server { listen 127.0.0.1:" << ports[2] << " ssl; ssl_certificate " << d
             << "/self.pem; ssl_certificate_key " << d << "/self.key; access_log " << d << "/self.log conn; }\n"
             << "}\n";
        conf.close();
        // The roots are read on the first TLS connection of the process.
        ::setenv("SSL_CERT_FILE", (d + "/ca.pem").c_str(), 1);
        ::setenv("SSL_CERT_DIR", (d + "/no-such-dir").c_str(), 1);
        pid = ::fork();
        if (pid == 0) {
            ::execl(nginxPath().c_str(), "nginx", "-c", (d + "/nginx.conf").c_str(), "-p", d.c_str(), nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 100 && !ready(); ++i) std::this_thread::sleep_for(50ms);
    }
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) run("rm -rf " + dir);
    }
    bool ready() const { return canConnect(ports[0]) && canConnect(ports[1]) && canConnect(ports[2]); }
    std::string url(int which) const {
        return "https://127.0.0.1:" + std::to_string(ports[which]) + "/api/file/x/info";
    }
    // connection number -> requests, and the protocols seen, of one log.
    struct Seen {
        std::map<long, int> connections;
        std::set<std::string> protocols;
    };
    Seen seen(const char* log) const {
        Seen s;
        std::ifstream in(dir + "/" + log);
        long conn;
        std::string proto;
        while (in >> conn >> proto) {
            ++s.connections[conn];
            s.protocols.insert(proto);
        }
        return s;
    }
    // Open connections to backend `which`: once every exchange has ended,
    // the idle ones the client keeps.
    int openTo(int which) const {
        std::ifstream in("/proc/net/tcp");
        std::string line;
        std::getline(in, line);
        int n = 0;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state;
            f >> slot >> local >> remote >> state;
            if (state == "01" && std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16) == ports[which]) ++n;
        }
        return n;
    }
    // Requests in a log so far.
    int requests(const char* log) const {
        int n = 0;
        for (auto& [c, k] : seen(log).connections) n += k;
        return n;
    }
    // nginx writes a line after its answer: waits (bounded) until `log` has `n`.
    void awaitRequests(const char* log, int n) const {
        for (int i = 0; i < 500 && requests(log) < n; ++i) std::this_thread::sleep_for(20ms);
    }
    void clearLogs() const {
        run("cd " + dir + " && : > h2.log && : > h1.log && : > self.log && kill -USR1 " + std::to_string(pid));
    }

    std::string dir;
    int ports[3] = {0, 0, 0};
    pid_t pid = -1;
};

NginxBackends* backends = nullptr;

class BackendPool : public ::testing::Test {
protected:
    void SetUp() override {
        if (!backends || !backends->ready()) GTEST_SKIP() << "nginx and openssl are needed";
    }
    // `n` exchanges from `threads` threads at once; the errors met.
    static std::vector<std::string> concurrently(const std::string& url, int threads, int n) {
        std::vector<std::thread> pool;
        std::vector<std::string> errors;
        std::mutex mu;
        std::atomic<int> next{0};
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                while (next++ < n) {
                    auto r = get(url);
                    if (!r.error.empty() || r.body != "{\"id\":\"x\"}") {
                        std::lock_guard<std::mutex> g(mu);
                        errors.push_back(r.error.empty() ? r.body : r.error);
                    }
                }
            });
        for (auto& t : pool) t.join();
        return errors;
    }
};

TEST_F(BackendPool, VerifiesAgainstTheRootsItIsToldOf) {
    struct Case {
        int backend;
        const char* log;
        const char* protocol;  // empty: refused
    };
    for (const Case& c : {Case{0, "h2.log", "HTTP/2.0"}, Case{1, "h1.log", "HTTP/1.1"}, Case{2, "self.log", ""}}) {
        auto r = get(backends->url(c.backend));
        if (*c.protocol) {
            EXPECT_EQ(r.error, "") << c.log;
            EXPECT_EQ(r.body, "{\"id\":\"x\"}") << c.log;
            backends->awaitRequests(c.log, 1);
            EXPECT_EQ(backends->seen(c.log).protocols, std::set<std::string>{c.protocol}) << c.log;
        } else {
            EXPECT_NE(r.error.find("certificate"), std::string::npos) << r.error;
            EXPECT_TRUE(backends->seen(c.log).connections.empty()) << "no request reached it";
        }
    }
}

TEST_F(BackendPool, ConcurrentExchangesShareConnections) {
    backends->clearLogs();
    // Exchanges outside request tasks all run on one loop of their own, as
    // the exchanges of one server loop do.
    EXPECT_TRUE(concurrently(backends->url(0), 16, 400).empty());
    EXPECT_TRUE(concurrently(backends->url(1), 16, 400).empty());
    backends->awaitRequests("h2.log", 400);
    backends->awaitRequests("h1.log", 400);
    auto h2 = backends->seen("h2.log");
    auto h1 = backends->seen("h1.log");
    EXPECT_EQ(backends->requests("h2.log"), 400);
    EXPECT_EQ(backends->requests("h1.log"), 400);
    EXPECT_EQ(h2.connections.size(), 1u) << "every exchange a stream of one connection";
    // An exchange waits for a given-back connection only as long as opening
    // one takes, so how many open depends on how busy the machine is (the
    // benchmark measures it); one per exchange would be 400.
    EXPECT_LE(h1.connections.size(), 200u) << "connections given back go to the exchanges waiting";
}

TEST_F(BackendPool, KeepsNoMoreThanTwoIdleConnections) {
    for (int backend : {0, 1}) {
        EXPECT_TRUE(concurrently(backends->url(backend), 32, 600).empty());
        int idle = -1;
        for (int i = 0; i < 50; ++i) {  // the last closes reach nginx a moment later
            idle = backends->openTo(backend);
            if (idle <= 2) break;
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_GE(idle, 0);
        EXPECT_LE(idle, 2) << "backend " << backend;
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    backends = new NginxBackends;
    ::testing::AddGlobalTestEnvironment(backends);
    return RUN_ALL_TESTS();
}
