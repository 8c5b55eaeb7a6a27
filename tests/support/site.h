#pragma once
// The one site fixture of the tests: a working directory of its own with the
// configuration, pages and static files a test asks for, a recording
// back-end, and the web UI serving it, either as the built executable on port
// 8081 (a process per site) or brought up in this process as main does it (at
// most one per test binary: start-up sets process-wide state).
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/server.h"
#include "platform/router/router.h"
#include "support/http_exchange.h"
#include "support/recording_backend.h"
#include "support/subprocess.h"

namespace testsupport {

class Site {
public:
    enum class Run { Executable, InProcess };
    struct Options {
        Run run = Run::Executable;
        std::string apiURL = {};                        // the api_url setting; empty: the recording back-end
        std::string templateDir = "tpl";                // the template_dir setting
        std::string config = {};                        // when set, the whole configuration file instead
        std::map<std::string, std::string> files = {};  // written below the working directory first
        std::vector<std::string> dirs = {};             // made there, empty
    };

    explicit Site(Options options);
    ~Site();
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    RecordingBackend backend;

    const std::filesystem::path& dir() const { return dir_; }
    void write(const std::string& name, const std::string& text) const;
    std::uint16_t port() const;

    Answer send(const std::string& request) { return parse_answer(raw(request)); }
    std::string raw(const std::string& request) { return raw_exchange(port(), request); }
    Answer request(const std::string& method, const std::string& target, const std::string& extra = "") {
        return send(method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "Connection: close\r\n\r\n");
    }
    Answer get(const std::string& target, const std::string& extra = "") { return request("GET", target, extra); }

    // Log lines written since the last call, once `needle` has appeared.
    std::vector<std::string> logSince(const std::string& needle = "");
    // The executable's process.
    Subprocess& process() { return *process_; }

private:
    std::string logText();

    std::filesystem::path dir_;
    std::size_t seen_ = 0;
    std::unique_ptr<Subprocess> process_;  // Run::Executable
    platform::router::Router router_;      // Run::InProcess, from here on
    std::unique_ptr<platform::http::Server> web_;
    std::string logPath_;
};

}  // namespace testsupport
