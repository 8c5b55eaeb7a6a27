#include "support/site.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "larkvault/init/init.h"
#include "larkvault/larkapi/transfer.h"
#include "larkvault/log/log.h"

namespace fs = std::filesystem;

namespace testsupport {
namespace {

constexpr std::uint16_t kExecutablePort = 8081;

bool listening(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace

Site::Site(Options o) {
    char tmpl[] = "/tmp/lv-site-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("site: mkdtemp");
    dir_ = tmpl;
    write("lvwebconf.toml", !o.config.empty() ? o.config
                                              : "api_url = \"" + (o.apiURL.empty() ? backend.url() : o.apiURL) +
                                                    "\"\ntemplate_dir = \"" + o.templateDir +
                                                    "\"\nstatic_resource_dir = \"static\"\n");
    for (const auto& [name, text] : o.files) write(name, text);
    for (const auto& d : o.dirs) fs::create_directories(dir_ / d);

    if (o.run == Run::Executable) {
        // The port is fixed: a program already on it would answer in our
        // server's place, and the test would judge the wrong server.
        for (int i = 0; i < 200 && listening(kExecutablePort); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (listening(kExecutablePort))
            throw std::runtime_error("site: port " + std::to_string(kExecutablePort) + " is held by another program");
        process_ = std::make_unique<Subprocess>(std::string(LV_BINARY_DIR) + "/larkvault-web",
                                                std::vector<std::string>{}, dir_.string());
        for (int i = 0; i < 200 && !listening(kExecutablePort); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (!listening(kExecutablePort))
            ADD_FAILURE() << "server did not come up\n" << process_->out() << process_->err();
        return;
    }
    fs::current_path(dir_);
    larkvault::init::Init(router_, "");
    logPath_ = (dir_ / "log.txt").string();
    larkvault::log::SetOutputForTesting(::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    platform::http::ServerOptions options;
    options.on_loop_setup = larkvault::larkapi::prepareLoop;  // as the server's main does
    web_ = std::make_unique<platform::http::Server>(router_.handler(), options);
    if (web_->listen("127.0.0.1", 0)) throw std::runtime_error("site: cannot listen");
    web_->start();
}

Site::~Site() {
    // Whatever serves the directory is stopped before the directory is removed, and the test
    // process leaves it too.
    process_.reset();
    if (web_) {
        web_->stop();
        fs::current_path("/");
    }
    fs::remove_all(dir_);
}

void Site::write(const std::string& name, const std::string& text) const {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << text;
}

std::uint16_t Site::port() const { return web_ ? web_->port() : kExecutablePort; }

std::string Site::logText() {
    if (process_) return process_->out();
    std::ifstream f(logPath_, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::string> Site::logSince(const std::string& needle) {
    if (!needle.empty()) {
        if (process_) {
            process_->wait_for_output(needle, std::chrono::seconds(5));
        } else {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (logText().find(needle, seen_) == std::string::npos && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    const std::string all = logText();
    // With seen_ at 120 and 200 bytes of log, the last 80 bytes are split and seen_ becomes 200.
    // The clamp matters because substr throws when its start lies past the end.
    auto out = splitLines(all.substr(std::min(seen_, all.size())));
    seen_ = all.size();
    return out;
}

}  // namespace testsupport
