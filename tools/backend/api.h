#pragma once
// The stand-in back-end's HTTP API, below a base path (default "/api"):
//   POST {base}/file                 upload: a multipart form (field "file")
//                                    or, with ?name=, the raw body
//   PUT  {base}/file/{name}          upload of the raw body
//   GET  {base}/file/{id}/info       the file's information (JSON)
//   GET  {base}/file/{id}            the bytes, inline, with ranges
//   GET  {base}/file/{id}/download   the bytes as an attachment
//   GET  {base}/file/{id}/thumbnail  the image itself, or its kind's icon
//   GET  {base}/limits               the largest upload and the keeping time
// Refusals are JSON: {"success":false,"error":CODE,"message":TEXT}.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "backend/storage.h"
#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace backend {

struct ApiOptions {
    std::string base = "/api";
    std::uint64_t max_size = 64u << 20;  // largest upload accepted, in bytes
    std::uint16_t days_valid = 30;       // reported for new uploads
    // The address browsers reach the API at, for the Location of an upload
    // and thumbnail addresses. Empty: those are relative, starting at `base`.
    // The request's Host header is never used: anyone can send any.
    std::string public_url;
    std::filesystem::path icon_dir;  // holds <kind>.png
    // Origins allowed to read answers from scripts: the pages of the site.
    // "*" allows every origin; empty allows none.
    std::vector<std::string> cors_origins;
    std::function<std::int64_t()> clock;  // seconds since 1970; the system clock when unset
};

class Api {
public:
    Api(Storage& storage, ApiOptions options);
    void operator()(platform::http::ResponseWriter& w, const platform::http::Request& r) const;

    // The body of a JSON refusal.
    static std::string error_json(std::string_view code, std::string_view message);

private:
    bool cors_allowed(std::string_view origin) const;
    void cors(platform::http::ResponseWriter& w, const platform::http::Request& r) const;
    std::string public_base() const;
    std::int64_t now() const;

    void upload_form(platform::http::ResponseWriter& w, const platform::http::Request& r,
                     platform::http::BodyReader& body, std::string_view boundary) const;
    void upload_raw(platform::http::ResponseWriter& w, const platform::http::Request& r,
                    platform::http::BodyReader& body, std::string name) const;
    void refuse_too_large(platform::http::ResponseWriter& w, const platform::http::Request& r) const;
    void store(platform::http::ResponseWriter& w, const platform::http::Request& r, Upload& file, std::string name,
               std::string_view sent_type, std::string description, std::string_view days) const;
    void remove(platform::http::ResponseWriter& w, const platform::http::Request& r, const std::string& id) const;
    void info(platform::http::ResponseWriter& w, const platform::http::Request& r, const Record& rec) const;
    void bytes(platform::http::ResponseWriter& w, const platform::http::Request& r, const Record& rec,
               bool attachment) const;
    void thumbnail(platform::http::ResponseWriter& w, const platform::http::Request& r, const Record& rec) const;

    Storage& storage_;
    ApiOptions opt_;
};

}  // namespace backend
