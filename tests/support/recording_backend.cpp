/*
 * Answers requests from a table filled by the test and records each one. FakeBackend calls reply()
 * on its connection threads while the test calls answer() and take(), so mu_ guards both the table
 * and the record.
 */
#include "support/recording_backend.h"

#include "platform/http/status_text.h"
#include "platform/url/escape.h"

namespace testsupport {

// The server accepts as soon as it is built, so the members reply() uses must be declared before
// it.
RecordingBackend::RecordingBackend() : server_([this](const FakeRequest& r) { return reply(r); }) {}

std::string RecordingBackend::url() const { return server_.url() + "/api"; }

void RecordingBackend::answer(const std::string& key, int status, std::string body, std::string contentType) {
    std::lock_guard<std::mutex> g(mu_);
    answers_[key] = {status, std::move(body), std::move(contentType)};
}

std::vector<RecordingBackend::Seen> RecordingBackend::take() {
    std::lock_guard<std::mutex> g(mu_);
    return std::exchange(seen_, {});
}

// Empties the whole record through take(), so a takePaths() straight after it sees only newer
// requests.
std::vector<std::string> RecordingBackend::takeTargets() {
    std::vector<std::string> out;
    for (auto& s : take()) out.push_back(s.target);
    return out;
}

std::vector<std::string> RecordingBackend::takePaths() {
    std::vector<std::string> out;
    for (auto& s : take()) out.push_back(s.path);
    return out;
}

FakeAnswer RecordingBackend::reply(const FakeRequest& r) {
    Seen seen{r.target, r.target.substr(0, r.target.find('?')), {}};
    // A path that cannot be decoded is kept as sent.
    if (auto decoded = platform::url::path_unescape(seen.path)) seen.path = *decoded.text;
    for (const auto& [name, value] : r.headers) seen.headers.add(name, value);
    Reply a{404, "{}", "application/json"};
    {
        std::lock_guard<std::mutex> g(mu_);
        // The exact target wins over the path: "/api/x?y=1" is tried before "/api/x".
        auto it = answers_.find(seen.target);
        if (it == answers_.end()) it = answers_.find(seen.path);
        if (it != answers_.end()) a = it->second;
        // Recorded before the answer goes out, so a client holding its answer will find the
        // request in take().
        seen_.push_back(std::move(seen));
    }
    std::string bytes = "HTTP/1.1 " + std::to_string(a.status) + " " +
                        std::string(platform::http::status_text(a.status)) + "\r\nContent-Type: " + a.contentType +
                        "\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\n\r\n" + a.body;
    return FakeAnswer{std::move(bytes)};
}

}  // namespace testsupport
