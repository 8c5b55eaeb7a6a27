#pragma once
// The site's back-end API in the tests: answers chosen by request, and a
// record of every request it was sent. Built on the one fake back-end.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/headers.h"
#include "support/fake_backend.h"

namespace testsupport {

class RecordingBackend {
public:
    struct Seen {
        std::string target;  // as sent: "/api/file/a%20b/info"
        std::string path;    // its path, percent-decoded: "/api/file/a b/info"
        platform::http::Headers headers;
    };

    RecordingBackend();

    std::string url() const;  // the API's base address: "http://127.0.0.1:PORT/api"
    int port() const { return server_.port(); }

    // The answer to a request whose target or decoded path is `key`; any
    // other request gets 404 with "{}".
    void answer(const std::string& key, int status, std::string body, std::string contentType = "application/json");
    // Every request since the last call.
    std::vector<Seen> take();
    std::vector<std::string> takeTargets();
    std::vector<std::string> takePaths();

private:
    struct Reply {
        int status;
        std::string body, contentType;
    };
    FakeAnswer reply(const FakeRequest& r);

    std::mutex mu_;
    std::map<std::string, Reply> answers_;
    std::vector<Seen> seen_;
    FakeBackend server_;  // last: stopped before the rest goes
};

}  // namespace testsupport
