#include "site_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "larkvault/init/init.h"
#include "larkvault/log/log.h"
#include "platform/http/server.h"
#include "platform/router/router.h"

namespace fs = std::filesystem;

namespace site {
namespace {

std::mutex mu;
std::map<std::string, BackendAnswer> answers;
std::vector<std::string> requests;
std::unique_ptr<platform::http::Server> backend, web;
platform::router::Router router;
std::string logPath;
size_t logOffset = 0;
fs::path workDir;

// Pages for the tests: each shows what it was given. "apidoc" and "paste" are
// left out on purpose.
const char kPages[] = R"TPL({{define "home"}}<html><body>home</body></html>{{end}}
{{define "history-cookies"}}<html>history {{.APIURL}}</html>{{end}}
{{define "error"}}<html>error page</html>{{end}}
{{define "file_viewer"}}<html>viewer {{.Type}} {{printf "%v" .APIResponse}}</html>{{end}}
)TPL";

class SiteEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        backend = std::make_unique<platform::http::Server>(
            [](platform::http::ResponseWriter& w, const platform::http::Request& r) {
                BackendAnswer a{404, "application/json", "{}"};
                {
                    std::lock_guard<std::mutex> lock(mu);
                    requests.push_back(r.path);
                    auto it = answers.find(r.path);
                    if (it != answers.end()) a = it->second;
                }
                w.header().set("Content-Type", a.content_type);
                w.write_header(a.status);
                w.write(a.body);
            });
        ASSERT_FALSE(backend->listen("127.0.0.1", 0));
        backend->start();

        char tmpl[] = "/tmp/lv-site-XXXXXX";
        workDir = ::mkdtemp(tmpl);
        fs::create_directories(workDir / "tpl");
        fs::create_directories(workDir / "static/res");
        std::ofstream(workDir / "tpl/pages.html") << kPages;
        std::ofstream(workDir / "static/favicon.ico") << "icon";
        std::ofstream(workDir / "lvwebconf.toml") << "api_url = \"" << apiURL() << "\"\n"
                                                  << "template_dir = \"tpl\"\n"
                                                  << "static_resource_dir = \"static\"\n";
        fs::current_path(workDir);

        larkvault::init::Init(router, "");
        logPath = (workDir / "log.txt").string();
        int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        larkvault::log::SetOutputForTesting(fd);

        web = std::make_unique<platform::http::Server>(router.handler());
        ASSERT_FALSE(web->listen("127.0.0.1", 0));
        web->start();
    }
    void TearDown() override {
        web->stop();
        backend->stop();
        fs::current_path("/");
        fs::remove_all(workDir);
    }
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new SiteEnvironment);

}  // namespace

void setBackendAnswer(const std::string& path, BackendAnswer answer) {
    std::lock_guard<std::mutex> lock(mu);
    answers[path] = std::move(answer);
}

std::vector<std::string> takeBackendRequests() {
    std::lock_guard<std::mutex> lock(mu);
    return std::exchange(requests, {});
}

std::uint16_t webPort() { return web->port(); }
std::uint16_t backendPort() { return backend->port(); }
std::string apiURL() { return "http://127.0.0.1:" + std::to_string(backendPort()) + "/api"; }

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

}  // namespace site
