#include "site.h"

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "larkvault/larkapi/client_options.h"
#include "support/raw_client.h"
#include "support/site.h"

namespace fs = std::filesystem;

namespace hardening {
namespace {

std::unique_ptr<FaultBackend> faults;
std::unique_ptr<testsupport::Site> site;

std::string readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The site's own pages and a small and a big static file, with the fault
// back-end as its back-end.
class SiteEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        faults = std::make_unique<FaultBackend>();
        faults->start();
        // A back-end that stalls is given up on after this long, so that the
        // stall tests stay short.
        larkvault::larkapi::detail::setExchangeLimit(std::chrono::milliseconds(1500));
        site = std::make_unique<testsupport::Site>(testsupport::Site::Options{
            .run = testsupport::Site::Run::InProcess,
            .apiURL = "http://127.0.0.1:" + std::to_string(faults->port()) + "/api",
            .templateDir = std::string(LV_SOURCE_DIR) + "/res/template",
            .files =
                {
                    {"static/favicon.ico", readFile(fs::path(LV_SOURCE_DIR) / "res/static/favicon.ico")},
                    {"static/res/small.txt", "small file\n"},
                    {"static/res/big.bin", std::string(kBigFileBytes, 'b')},
                },
        });
    }
    void TearDown() override {
        site.reset();
        faults->stop();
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

std::uint16_t webPort() { return site->port(); }
FaultBackend& backend() { return *faults; }

std::vector<std::string> takeLogLines() { return site->logSince(); }

int threadCount() { return entries("/proc/self/task"); }
int fdCount() { return entries("/proc/self/fd") - 1; }  // less the one opendir holds

int statusOf(const std::string& request, int wait_ms) {
    testsupport::RawClient c(webPort());
    c.send(request);
    auto r = c.read_response(request.rfind("HEAD ", 0) == 0, std::chrono::milliseconds(wait_ms));
    return r ? r->status : 0;
}

std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"; }

}  // namespace hardening
