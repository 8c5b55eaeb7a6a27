#include "backend/api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "backend/file_names.h"
#include "backend/file_response.h"
#include "backend/ids.h"
#include "backend/json.h"
#include "backend/media_types.h"
#include "backend/multipart.h"
#include "backend/text.h"
#include "platform/text/ascii.h"

namespace backend {

using platform::http::Request;
using platform::http::ResponseWriter;

namespace {

constexpr const char* kExposed = "Content-Length, Content-Range, Accept-Ranges, Content-Disposition, ETag, Last-Modified";
// Uploaded bytes are shown inline from this origin; if they are HTML or SVG
// their scripts must not run here.
constexpr const char* kFilePolicy = "sandbox; default-src 'none'; img-src 'self' data:; media-src 'self'; style-src 'unsafe-inline'";

void send_json(ResponseWriter& w, const Request& r, int status, std::string_view body) {
    auto& h = w.header();
    h.set("Content-Type", "application/json; charset=utf-8");
    h.set("Cache-Control", "no-store");
    h.set("X-Content-Type-Options", "nosniff");
    h.set("Content-Length", std::to_string(body.size()));
    w.write_header(status);
    if (r.method != "HEAD") w.write(body);
}

void refuse(ResponseWriter& w, const Request& r, int status, std::string_view code, std::string_view message) {
    send_json(w, r, status, Api::error_json(code, message));
}

void not_allowed(ResponseWriter& w, const Request& r, const char* allow) {
    w.header().set("Allow", allow);
    refuse(w, r, 405, "method_not_allowed", r.method + " is not allowed here; allowed: " + allow);
}

bool header_list_ok(std::string_view v) {
    for (char c : v) {
        bool ok = platform::text::is_alnum(c) || c == '-' || c == '_' ||
                  c == ',' || c == ' ';
        if (!ok) return false;
    }
    return !v.empty();
}

bool host_ok(std::string_view host) {
    if (host.empty() || host.size() > 255) return false;
    for (char c : host) {
        bool ok = platform::text::is_alnum(c) || c == '.' || c == '-' ||
                  c == ':' || c == '[' || c == ']' || c == '_';
        if (!ok) return false;
    }
    return true;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Api::Api(Storage& storage, ApiOptions options) : storage_(storage), opt_(std::move(options)) {
    while (!opt_.base.empty() && opt_.base.back() == '/') opt_.base.pop_back();
}

std::string Api::error_json(std::string_view code, std::string_view message) {
    return "{\"success\":false,\"error\":" + json::quote(code) + ",\"message\":" + json::quote(message) + "}";
}

std::int64_t Api::now() const { return opt_.clock ? opt_.clock() : static_cast<std::int64_t>(std::time(nullptr)); }

bool Api::cors_allowed(std::string_view origin) const {
    for (const auto& o : opt_.cors_origins)
        if (o == "*" || o == origin) return true;
    if (!opt_.cors_origins.empty()) return false;
    std::string_view rest;
    if (origin.substr(0, 7) == "http://") rest = origin.substr(7);
    else if (origin.substr(0, 8) == "https://") rest = origin.substr(8);
    else return false;
    return rest.size() > 5 && rest.substr(rest.size() - 5) == ":8081" && rest.find('/') == std::string_view::npos &&
           host_ok(rest);
}

void Api::cors(ResponseWriter& w, const Request& r) const {
    auto& h = w.header();
    h.add("Vary", "Origin");
    auto origin = r.headers.get("Origin");
    if (!origin || !cors_allowed(*origin)) return;
    h.set("Access-Control-Allow-Origin", *origin);
    h.set("Access-Control-Expose-Headers", kExposed);
}

std::string Api::public_base(const Request& r) const {
    if (!opt_.public_url.empty()) return opt_.public_url;
    std::string_view host = r.headers.value("Host");
    if (host_ok(host)) return "http://" + std::string(host) + opt_.base;
    return opt_.fallback_public_url;
}

void Api::operator()(ResponseWriter& w, const Request& r) const {
    cors(w, r);
    std::string_view path = r.raw_path;
    if (path.substr(0, opt_.base.size()) != opt_.base ||
        (path.size() > opt_.base.size() && path[opt_.base.size()] != '/')) {
        refuse(w, r, 404, "not_found", "no such address");
        return;
    }
    path.remove_prefix(opt_.base.size());
    std::vector<std::string> segs;
    while (!path.empty()) {
        path.remove_prefix(1);  // the "/"
        std::size_t slash = path.find('/');
        std::string seg;
        if (!text::percent_decode(path.substr(0, slash), false, seg)) {
            refuse(w, r, 400, "bad_request", "the address holds a malformed percent escape");
            return;
        }
        segs.push_back(std::move(seg));
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
    }

    if (r.method == "OPTIONS") {
        auto& h = w.header();
        h.set("Allow", "GET, HEAD, POST, PUT, OPTIONS");
        auto origin = r.headers.get("Origin");
        if (origin && cors_allowed(*origin) && r.headers.has("Access-Control-Request-Method")) {
            h.set("Access-Control-Allow-Methods", "GET, HEAD, POST, PUT, OPTIONS");
            std::string_view asked = r.headers.value("Access-Control-Request-Headers");
            h.set("Access-Control-Allow-Headers", header_list_ok(asked) ? asked : "Content-Type, Range");
            h.set("Access-Control-Max-Age", "600");
        }
        h.set("Content-Length", "0");
        w.write_header(204);
        return;
    }
    if (segs.size() == 1 && segs[0] == "limits") {
        if (r.method != "GET" && r.method != "HEAD") return not_allowed(w, r, "GET, HEAD, OPTIONS");
        send_json(w, r, 200,
                  "{\"max_file_size\":" + std::to_string(opt_.max_size) +
                      ",\"days_valid\":" + std::to_string(opt_.days_valid) + "}");
        return;
    }
    if (segs.empty() || segs[0] != "file" || segs.size() > 3) {
        refuse(w, r, 404, "not_found", "no such address");
        return;
    }
    const bool get = r.method == "GET" || r.method == "HEAD";
    if (segs.size() == 1) {
        if (r.method != "POST") return not_allowed(w, r, "POST, OPTIONS");
        std::string_view type = r.headers.value("Content-Type");
        if (auto boundary = form_boundary(type)) return upload_form(w, r, *boundary);
        return upload_raw(w, r, text::query_value(r.raw_query, "name").value_or(""));
    }
    if (segs.size() == 2 && r.method == "PUT") return upload_raw(w, r, segs[1]);
    if (segs.size() == 3 && segs[2] != "info" && segs[2] != "download" && segs[2] != "thumbnail") {
        refuse(w, r, 404, "not_found", "no such address");
        return;
    }
    if (!get) return not_allowed(w, r, segs.size() == 2 ? "GET, HEAD, PUT, OPTIONS" : "GET, HEAD, OPTIONS");
    const std::string& id = segs[1];
    if (!valid_id(id)) {
        refuse(w, r, 400, "invalid_id", "a file identifier holds only letters, digits, \"-\" and \"_\"");
        return;
    }
    auto rec = storage_.get(id);
    if (!rec) {
        refuse(w, r, 404, "not_found", "no file has this identifier");
        return;
    }
    if (segs.size() == 2) return bytes(w, r, *rec, false);
    if (segs[2] == "info") return info(w, r, *rec);
    if (segs[2] == "download") return bytes(w, r, *rec, true);
    thumbnail(w, r, *rec);
}

void Api::upload_form(ResponseWriter& w, const Request& r, std::string_view boundary) const {
    std::vector<FormPart> parts;
    std::string error;
    if (!parse_form(r.body, boundary, parts, error)) {
        refuse(w, r, 400, "bad_request", "the form cannot be read: " + error);
        return;
    }
    const FormPart* file = nullptr;
    std::string name, description;
    for (const auto& p : parts) {
        if (p.name == "file" && !file) file = &p;
        else if (p.name == "name") name = std::string(p.body);
        else if (p.name == "description") description = std::string(p.body);
    }
    if (!file) {
        refuse(w, r, 400, "bad_request", "the form has no field named \"file\"");
        return;
    }
    if (name.empty()) name = file->filename.value_or("");
    store(w, r, file->body, std::move(name), file->content_type, std::move(description));
}

void Api::upload_raw(ResponseWriter& w, const Request& r, std::string name) const {
    store(w, r, r.body, std::move(name), r.headers.value("Content-Type"),
          text::query_value(r.raw_query, "description").value_or(""));
}

void Api::store(ResponseWriter& w, const Request& r, std::string_view data, std::string name,
                std::string_view sent_type, std::string description) const {
    if (data.size() > opt_.max_size) {
        refuse(w, r, 413, "file_too_large", "the upload is larger than " + std::to_string(opt_.max_size) + " bytes");
        return;
    }
    Record rec;
    rec.file_name = clean_upload_name(name);
    rec.mime_type = upload_type(sent_type, rec.file_name);
    rec.description = text::to_valid_utf8(description.substr(0, 2000));
    rec.days_valid = opt_.days_valid;
    std::string error;
    auto stored = storage_.put(data, std::move(rec), now(), error);
    if (!stored) {
        refuse(w, r, 500, "storage_failed", "the file could not be stored");
        return;
    }
    std::string base = public_base(r);
    w.header().set("Location", base + "/file/" + stored->id + "/info");
    send_json(w, r, 201,
              file_info_json(*stored, "/res/img/mime/" + icon_kind(stored->mime_type) + ".png",
                             base + "/file/" + stored->id + "/thumbnail", true));
}

void Api::info(ResponseWriter& w, const Request& r, const Record& rec) const {
    send_json(w, r, 200,
              file_info_json(rec, "/res/img/mime/" + icon_kind(rec.mime_type) + ".png",
                             public_base(r) + "/file/" + rec.id + "/thumbnail"));
}

namespace {

// Opens `path` for serving; false after answering the failure.
bool open_for_serving(ResponseWriter& w, const Request& r, const std::filesystem::path& path, Fd& fd, OpenFile& f) {
    fd.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    bool ok = fd.fd >= 0 && ::fstat(fd.fd, &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
        ok = false;
        errno = EISDIR;
    }
    if (!ok) {
        if (errno == ENOENT) refuse(w, r, 404, "not_found", "the file's bytes are missing");
        else refuse(w, r, 500, "storage_failed", "the file cannot be read");
        return false;
    }
    f.fd = fd.fd;
    f.size = static_cast<std::uint64_t>(st.st_size);
    f.mtime_sec = st.st_mtim.tv_sec;
    f.mtime_nsec = st.st_mtim.tv_nsec;
    return true;
}

}  // namespace

void Api::bytes(ResponseWriter& w, const Request& r, const Record& rec, bool attachment) const {
    Fd fd;
    OpenFile f;
    if (!open_for_serving(w, r, storage_.content_path(rec.id), fd, f)) return;
    auto& h = w.header();
    h.set("Content-Type", rec.mime_type.empty() ? "application/octet-stream" : rec.mime_type);
    h.set("Content-Disposition", content_disposition(attachment ? "attachment" : "inline", rec.file_name));
    h.set("Content-Security-Policy", kFilePolicy);
    h.set("X-Content-Type-Options", "nosniff");
    h.set("Cache-Control", "no-cache");
    Served s = serve_file(w, r, f, error_json("range_not_satisfiable", "the range lies outside the file"));
    if (s == Served::from_start && r.method == "GET") storage_.count_view(rec.id, now());
}

void Api::thumbnail(ResponseWriter& w, const Request& r, const Record& rec) const {
    std::string kind = icon_kind(rec.mime_type);
    Fd fd;
    OpenFile f;
    if (kind == "image") {
        if (!open_for_serving(w, r, storage_.content_path(rec.id), fd, f)) return;
        w.header().set("Content-Type", rec.mime_type);
        w.header().set("Content-Security-Policy", kFilePolicy);
    } else {
        if (!open_for_serving(w, r, opt_.icon_dir / (kind + ".png"), fd, f)) return;
        w.header().set("Content-Type", "image/png");
    }
    w.header().set("X-Content-Type-Options", "nosniff");
    w.header().set("Cache-Control", "no-cache");
    serve_file(w, r, f, error_json("range_not_satisfiable", "the range lies outside the file"));
}

}  // namespace backend
