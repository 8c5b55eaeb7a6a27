/*
 * Brings up one site for the whole test program and forwards the free functions to it. A
 * GoogleTest environment creates the site before the first test and destroys it after the last, so
 * the functions may be called only in between. Back-end answers, recorded requests and log lines
 * belong to that one site, so tests share them and must take what is left over before checking
 * their own.
 */
#include "site_fixture.h"

#include <memory>

#include <gtest/gtest.h>

#include "support/site.h"

namespace site {
namespace {

std::unique_ptr<testsupport::Site> theSite;

// Pages for the tests: each shows what it was given. "apidoc" and "paste" are
// left out on purpose; the demonstration's page fails after its text.
const char kPages[] = R"TPL({{define "home"}}<html><body>home</body></html>{{end}}
{{define "history-cookies"}}<html>history {{.APIURL}}</html>{{end}}
{{define "error"}}<html>error page</html>{{end}}
{{define "file_viewer"}}<html>viewer {{.Type}} {{if .Demo}}demo {{end}}{{printf "%v" .APIResponse}}</html>{{if .Demo}}{{.APIResponse.views.Count}}{{end}}{{end}}
)TPL";

class SiteEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        theSite = std::make_unique<testsupport::Site>(testsupport::Site::Options{
            .run = testsupport::Site::Run::InProcess,
            .files = {{"tpl/pages.html", kPages}, {"static/favicon.ico", "icon"}},
            .dirs = {"static/res"},
        });
    }
    void TearDown() override { theSite.reset(); }
};

// Registered during static initialisation, before the tests are run. GoogleTest owns the
// environment and deletes it, so nothing here may.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new SiteEnvironment);

}  // namespace

void setBackendAnswer(const std::string& path, BackendAnswer answer) {
    theSite->backend.answer(path, answer.status, std::move(answer.body), std::move(answer.content_type));
}

std::vector<std::string> takeBackendRequests() { return theSite->backend.takePaths(); }

std::uint16_t webPort() { return theSite->port(); }
std::uint16_t backendPort() { return static_cast<std::uint16_t>(theSite->backend.port()); }
std::string apiURL() { return theSite->backend.url(); }

std::vector<std::string> takeLogLines() { return theSite->logSince(); }

}  // namespace site
