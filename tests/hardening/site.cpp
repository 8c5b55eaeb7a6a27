#include "site.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "larkvault/init/init.h"
#include "larkvault/larkapi/client_options.h"
#include "larkvault/log/log.h"
#include "platform/http/server.h"
#include "platform/router/router.h"
#include "support/raw_client.h"

namespace fs = std::filesystem;

namespace hardening {
namespace {

std::unique_ptr<FaultBackend> faults;
std::unique_ptr<platform::http::Server> web;
platform::router::Router router;
std::string logPath;
std::size_t logOffset = 0;
fs::path workDir;

class SiteEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        faults = std::make_unique<FaultBackend>();
        faults->start();
        // A back-end that stalls is given up on after this long, so that the
        // stall tests stay short.
        larkvault::larkapi::detail::setExchangeLimit(std::chrono::milliseconds(1500));

        char tmpl[] = "/tmp/lv-hardening-XXXXXX";
        workDir = ::mkdtemp(tmpl);
        fs::create_directories(workDir / "static/res");
        fs::copy_file(fs::path(LV_SOURCE_DIR) / "res/static/favicon.ico", workDir / "static/favicon.ico");
        std::ofstream(workDir / "static/res/small.txt") << "small file\n";
        std::ofstream(workDir / "static/res/big.bin", std::ios::binary) << std::string(kBigFileBytes, 'b');
        std::ofstream(workDir / "lvwebconf.toml")
            << "api_url = \"http://127.0.0.1:" << faults->port() << "/api\"\n"
            << "template_dir = \"" << LV_SOURCE_DIR << "/res/template\"\n"
            << "static_resource_dir = \"static\"\n";
        fs::current_path(workDir);

        logPath = (workDir / "log.txt").string();
        int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        larkvault::init::Init(router, "");
        larkvault::log::SetOutputForTesting(fd);

        web = std::make_unique<platform::http::Server>(router.handler());
        ASSERT_FALSE(web->listen("127.0.0.1", 0));
        web->start();
    }
    void TearDown() override {
        web->stop();
        faults->stop();
        fs::current_path("/");
        fs::remove_all(workDir);
    }
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new SiteEnvironment);

int entries(const char* dir) {
    int n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

}  // namespace

std::uint16_t webPort() { return web->port(); }
FaultBackend& backend() { return *faults; }

std::vector<std::string> takeLogLines() {
    std::ifstream f(logPath, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string all = ss.str();
    std::vector<std::string> out;
    std::istringstream in(all.substr(std::min(logOffset, all.size())));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    logOffset = all.size();
    return out;
}

int threadCount() { return entries("/proc/self/task"); }
int fdCount() { return entries("/proc/self/fd") - 1; }  // less the one opendir holds

int statusOf(const std::string& request, int wait_ms) {
    testsupport::RawClient c(webPort());
    c.send(request);
    auto r = c.read_response(request.rfind("HEAD ", 0) == 0, std::chrono::milliseconds(wait_ms));
    return r ? r->status : 0;
}

std::string get(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
}

}  // namespace hardening
