/*
 * Routes each request below a base path to an upload, download, information, thumbnail or delete
 * handler and writes the answer. operator() sets the cross-origin headers, splits the path into
 * decoded segments and picks the handler. Both upload paths stream the body piece by piece into an
 * Upload and meet in store(), which checks the fields before committing; reads look up a Record
 * first and send its bytes through serve_file. A refusal writes a complete answer, so the caller
 * must return right after it.
 */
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

using platform::http::BodyReader;
using platform::http::Request;
using platform::http::ResponseWriter;

namespace {

// Uploads are read in pieces of this size; with the form reader's bounded
// tail and a part's header block, that is all the memory an upload holds.
constexpr std::size_t kReadBufferBytes = 64 * 1024;
// Text fields of a form beyond this are cut (the description is kept to
// kMaxDescriptionBytes, the name to 255).
constexpr std::size_t kMaxFieldBytes = 4096;
constexpr std::size_t kMaxDescriptionBytes = 2000;

constexpr const char* kExposed =
    "Content-Length, Content-Range, Accept-Ranges, Content-Disposition, ETag, Last-Modified";
// Uploaded bytes are shown inline from this origin; if they are HTML or SVG
// their scripts must not run here.
constexpr const char* kFilePolicy =
    "sandbox; default-src 'none'; img-src 'self' data:; media-src 'self'; style-src 'unsafe-inline'";

// Headers are set before write_header sends them. A HEAD request gets the same Content-Length as a
// GET but no body.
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

// Accepts only characters that can occur in a plain list of header names, because the caller
// echoes the value into a response header. An empty list is rejected too, which makes the caller
// use its fixed default.
bool header_list_ok(std::string_view v) {
    for (char c : v) {
        bool ok = platform::text::is_alnum(c) || c == '-' || c == '_' || c == ',' || c == ' ';
        if (!ok) return false;
    }
    return !v.empty();
}

// Closes the descriptor at the end of the scope, on early returns as well; -1 means there is
// nothing to close. Hand it on by reference, since a copy would close the same descriptor a second
// time.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// Trailing slashes are dropped because the router expects the "/" after the base to belong to the
// path: "/api/" becomes "/api", and "/" becomes the empty base.
Api::Api(Storage& storage, ApiOptions options) : storage_(storage), opt_(std::move(options)) {
    while (!opt_.base.empty() && opt_.base.back() == '/') opt_.base.pop_back();
}

std::string Api::error_json(std::string_view code, std::string_view message) {
    return "{\"success\":false,\"error\":" + json::quote(code) + ",\"message\":" + json::quote(message) + "}";
}

std::int64_t Api::now() const { return opt_.clock ? opt_.clock() : static_cast<std::int64_t>(std::time(nullptr)); }

// Origins are compared as whole strings, so scheme and port must match the configured entry
// exactly.
bool Api::cors_allowed(std::string_view origin) const {
    for (const auto& o : opt_.cors_origins)
        if (o == "*" || o == origin) return true;
    return false;
}

void Api::cors(ResponseWriter& w, const Request& r) const {
    auto& h = w.header();
    // Added even when the origin is missing or refused: the answer depends on Origin either way,
    // and a shared cache must not hand one origin's answer to another.
    h.add("Vary", "Origin");
    auto origin = r.headers.get("Origin");
    if (!origin || !cors_allowed(*origin)) return;
    // The request's own origin is echoed, also when the "*" entry let it in.
    h.set("Access-Control-Allow-Origin", *origin);
    h.set("Access-Control-Expose-Headers", kExposed);
}

std::string Api::public_base() const { return opt_.public_url.empty() ? opt_.base : opt_.public_url; }

void Api::operator()(ResponseWriter& w, const Request& r) const {
    cors(w, r);
    std::string_view path = r.raw_path;
    // The base must end at a segment boundary: with "/api", the path "/api/file" passes while
    // "/apix" is refused.
    if (path.substr(0, opt_.base.size()) != opt_.base ||
        (path.size() > opt_.base.size() && path[opt_.base.size()] != '/')) {
        refuse(w, r, 404, "not_found", "no such address");
        return;
    }
    path.remove_prefix(opt_.base.size());
    std::vector<std::string> segs;
    // At the top of each round the path starts with "/". Splitting happens before decoding, so an
    // escaped slash stays inside its segment: "/file/a%2Fb" gives "file" and "a/b". A trailing
    // slash adds an empty last segment, so "/file/" has two.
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

    // Answered before routing, so OPTIONS gets a 204 for whatever path lies below the base, with
    // one method list for all of them.
    if (r.method == "OPTIONS") {
        auto& h = w.header();
        h.set("Allow", "GET, HEAD, POST, PUT, DELETE, OPTIONS");
        auto origin = r.headers.get("Origin");
        // Only a preflight from an allowed origin gets the permission headers; other OPTIONS
        // requests get just Allow.
        if (origin && cors_allowed(*origin) && r.headers.has("Access-Control-Request-Method")) {
            h.set("Access-Control-Allow-Methods", "GET, HEAD, POST, PUT, DELETE, OPTIONS");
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
        // What an uploader may choose: the days kept (1 to the default), a
        // description, and deleting the file later with its key.
        std::string limits = "{\"max_file_size\":" + std::to_string(opt_.max_size);
        limits += ",\"days_valid\":" + std::to_string(opt_.days_valid);
        limits += ",\"days_valid_max\":" + std::to_string(opt_.days_valid);
        limits += ",\"description_max_bytes\":" + std::to_string(kMaxDescriptionBytes);
        limits += ",\"delete\":true}";
        send_json(w, r, 200, limits);
        return;
    }
    if (segs.empty() || segs[0] != "file" || segs.size() > 3) {
        refuse(w, r, 404, "not_found", "no such address");
        return;
    }
    const bool get = r.method == "GET" || r.method == "HEAD";
    // A request without a body reads as an empty one.
    platform::http::StringBodyReader none({});
    // May refer to the local empty reader, which lives until the handler called below has
    // returned.
    platform::http::BodyReader& body = r.body_reader ? *r.body_reader : none;
    if (segs.size() == 1) {
        if (r.method != "POST") return not_allowed(w, r, "POST, OPTIONS");
        std::string_view type = r.headers.value("Content-Type");
        // A form content type with a boundary is parsed as a form. Other types mean that the body
        // is the file itself, named by the query; a missing or malformed name becomes empty and is
        // replaced in store().
        if (auto boundary = form_boundary(type)) return upload_form(w, r, body, *boundary);
        return upload_raw(w, r, body, text::query_value(r.raw_query, "name").value_or(""));
    }
    // For PUT the second segment is a file name, not an identifier, so this has to come before the
    // valid_id check, which would refuse a name such as "a b.txt".
    if (segs.size() == 2 && r.method == "PUT") return upload_raw(w, r, body, segs[1]);
    if (segs.size() == 2 && r.method == "DELETE") return remove(w, r, segs[1]);
    // An unknown third segment is a 404 whatever the method; a known one with the wrong method
    // falls through to the 405 below.
    if (segs.size() == 3 && segs[2] != "info" && segs[2] != "download" && segs[2] != "thumbnail") {
        refuse(w, r, 404, "not_found", "no such address");
        return;
    }
    if (!get) return not_allowed(w, r, segs.size() == 2 ? "GET, HEAD, PUT, DELETE, OPTIONS" : "GET, HEAD, OPTIONS");
    const std::string& id = segs[1];
    // Checked before the identifier reaches storage_, here for all reads and in remove() for
    // deletions.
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

// The form reader calls the three lambdas for a part's start, its bytes and its end. They share
// in_file and field, which say where bytes go; with neither set, the bytes are dropped. A lambda
// that returns false reports a failure, and the flags captured by reference tell the read loop
// which answer to send.
void Api::upload_form(ResponseWriter& w, const Request& r, BodyReader& body, std::string_view boundary) const {
    std::string error;
    std::optional<Upload> file;  // the first part named "file"
    std::string file_name, file_type, name, description, days;
    bool in_file = false, too_large = false, storage_failed = false;
    std::string* field = nullptr;  // the text field being read
    FormReader form(boundary,
                    {[&](const FormPart& p) {
                         in_file = false;
                         field = nullptr;
                         // Only the first "file" part is stored. A later one matches neither
                         // branch, so its bytes are skipped.
                         if (p.name == "file" && !file) {
                             file = storage_.begin(error);
                             // The assignment yields true, so this sets the flag and returns false
                             // in one step.
                             if (!file) return !(storage_failed = true);
                             in_file = true;
                             file_name = p.filename.value_or("");
                             file_type = p.content_type;
                         } else if (p.name == "name" || p.name == "description" || p.name == "days_valid") {
                             field = p.name == "name" ? &name : p.name == "description" ? &description : &days;
                             // When a field is repeated, the last one wins instead of being joined
                             // to the earlier one.
                             field->clear();
                         }
                         return true;
                     },
                     [&](std::string_view bytes) {
                         if (in_file) {
                             // The stored size never passes the limit, so the subtraction cannot
                             // wrap, whereas adding the sizes could. With a limit of 100 and 90
                             // bytes stored, 10 more are accepted and 11 are refused.
                             if (bytes.size() > opt_.max_size - file->size()) return !(too_large = true);
                             if (!file->write(bytes, error)) return !(storage_failed = true);
                         } else if (field && field->size() < kMaxFieldBytes) {
                             // Takes only what still fits: with 4090 bytes held, at most 6 more
                             // are added and the rest is dropped without an error.
                             field->append(bytes.substr(0, kMaxFieldBytes - field->size()));
                         }
                         return true;
                     },
                     [&] {
                         in_file = false;
                         field = nullptr;
                         return true;
                     }});
    std::vector<char> buf(kReadBufferBytes);
    for (;;) {
        std::ptrdiff_t n = body.read(buf.data(), buf.size());
        if (n < 0) return refuse(w, r, 400, "bad_request", "the body cannot be read: " + body.error());
        // A read of 0 bytes is the end of the body; finish() then decides whether the form was
        // complete.
        bool ok = n == 0 ? form.finish() : form.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
        // The flags are tested before ok, because a lambda that stopped the reader would otherwise
        // be reported as a malformed form.
        if (too_large) return refuse_too_large(w, r);
        if (storage_failed) return refuse(w, r, 500, "storage_failed", "the file could not be stored");
        if (!ok) return refuse(w, r, 400, "bad_request", "the form cannot be read: " + form.error());
        if (n == 0) break;
    }
    if (!file) {
        refuse(w, r, 400, "bad_request", "the form has no field named \"file\"");
        return;
    }
    // An explicit "name" field takes precedence over the file name sent with the part.
    if (name.empty()) name = file_name;
    store(w, r, *file, std::move(name), file_type, std::move(description), days);
}

// Here the whole body is the file, so the description and days come from the query string and the
// type from the request's Content-Type.
void Api::upload_raw(ResponseWriter& w, const Request& r, BodyReader& body, std::string name) const {
    // A declared length over the limit is refused before a byte is read.
    if (r.content_length >= 0 && static_cast<std::uint64_t>(r.content_length) > opt_.max_size)
        return refuse_too_large(w, r);
    std::string error;
    auto file = storage_.begin(error);
    if (!file) return refuse(w, r, 500, "storage_failed", "the file could not be stored");
    std::vector<char> buf(kReadBufferBytes);
    for (;;) {
        std::ptrdiff_t n = body.read(buf.data(), buf.size());
        if (n < 0) return refuse(w, r, 400, "bad_request", "the body cannot be read: " + body.error());
        if (n == 0) break;
        // Needed besides the check on the declared length, since a negative content_length means
        // that none was checked. Compares by subtraction for the same reason as the form path.
        if (static_cast<std::uint64_t>(n) > opt_.max_size - file->size()) return refuse_too_large(w, r);
        if (!file->write(std::string_view(buf.data(), static_cast<std::size_t>(n)), error))
            return refuse(w, r, 500, "storage_failed", "the file could not be stored");
    }
    // Malformed escapes in these values count as if the parameter were absent.
    store(w, r, *file, std::move(name), r.headers.value("Content-Type"),
          text::query_value(r.raw_query, "description").value_or(""),
          text::query_value(r.raw_query, "days_valid").value_or(""));
}

void Api::refuse_too_large(ResponseWriter& w, const Request& r) const {
    refuse(w, r, 413, "file_too_large", "the upload is larger than " + std::to_string(opt_.max_size) + " bytes");
}

// Both upload paths end here once the body has been written in full. Everything that can be
// refused is checked before commit, so a bad days value leaves no record behind.
void Api::store(ResponseWriter& w, const Request& r, Upload& file, std::string name, std::string_view sent_type,
                std::string description, std::string_view days) const {
    Record rec;
    rec.days_valid = opt_.days_valid;
    if (!days.empty()) {
        // A whole number of days from 1 to the default; anything else is
        // refused before the file is kept.
        std::uint32_t n = 0;
        // Five digits at most keep stoul and the 32-bit value from overflowing. "7" and "007" both
        // give 7; "-1" and "1.5" fail on a character, "100000" on its length, and "0" on the range
        // check.
        bool ok = days.size() <= 5;
        for (char c : days) ok = ok && c >= '0' && c <= '9';
        if (ok) n = static_cast<std::uint32_t>(std::stoul(std::string(days)));
        if (!ok || n < 1 || n > opt_.days_valid) {
            refuse(w, r, 400, "invalid_days",
                   "days_valid must be a whole number from 1 to " + std::to_string(opt_.days_valid));
            return;
        }
        // Fits in 16 bits, because n is at most opt_.days_valid, which has that type.
        rec.days_valid = static_cast<std::uint16_t>(n);
    }
    // Set before the type, since upload_type is given the cleaned name as well as the type sent.
    rec.file_name = clean_upload_name(name);
    rec.mime_type = upload_type(sent_type, rec.file_name);
    // Cutting comes before the repair: a character split at the limit becomes a replacement
    // character rather than broken UTF-8 in the JSON.
    rec.description = text::to_valid_utf8(description.substr(0, kMaxDescriptionBytes));
    rec.delete_key = new_secret();
    std::string error;
    // rec is moved from here on, so the answer is built from the stored record, which also
    // supplies the identifier.
    auto stored = storage_.commit(file, std::move(rec), now(), error);
    if (!stored) {
        refuse(w, r, 500, "storage_failed", "the file could not be stored");
        return;
    }
    std::string base = public_base();
    w.header().set("Location", base + "/file/" + stored->id + "/info");
    send_json(w, r, 201,
              file_info_json(*stored, "/res/img/mime/" + icon_kind(stored->mime_type) + ".png",
                             base + "/file/" + stored->id + "/thumbnail", true));
}

// Checks run from the identifier to the record to the key, and nothing is removed until all have
// passed.
void Api::remove(ResponseWriter& w, const Request& r, const std::string& id) const {
    if (!valid_id(id)) {
        refuse(w, r, 400, "invalid_id", "a file identifier holds only letters, digits, \"-\" and \"_\"");
        return;
    }
    auto rec = storage_.get(id);
    if (!rec) return refuse(w, r, 404, "not_found", "no file has this identifier");
    auto key = r.headers.get("X-Delete-Key");
    // A record with an empty key can't be deleted this way; without that test an empty header
    // could match it.
    if (!key || rec->delete_key.empty() || !same_secret(*key, rec->delete_key))
        return refuse(w, r, 403, "forbidden", "the X-Delete-Key header does not hold this file's delete key");
    // The file may have gone since the lookup, so a removal that fails is answered as not found.
    if (!storage_.remove(id)) return refuse(w, r, 404, "not_found", "no file has this identifier");
    send_json(w, r, 200, "{\"success\":true,\"deleted\":" + json::quote(id) + "}");
}

void Api::info(ResponseWriter& w, const Request& r, const Record& rec) const {
    send_json(w, r, 200,
              file_info_json(rec, "/res/img/mime/" + icon_kind(rec.mime_type) + ".png",
                             public_base() + "/file/" + rec.id + "/thumbnail"));
}

namespace {

// Opens `path` for serving; false after answering the failure.
bool open_for_serving(ResponseWriter& w, const Request& r, const std::filesystem::path& path, Fd& fd, OpenFile& f) {
    // The descriptor goes into the caller's Fd, which closes it on failure and after serving
    // alike.
    fd.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    bool ok = fd.fd >= 0 && ::fstat(fd.fd, &st) == 0;
    // Opening a directory for reading succeeds, so the kind is checked separately. errno is set by
    // hand because no call failed, and the branch below reads it; EISDIR leads to the 500 answer.
    if (ok && !S_ISREG(st.st_mode)) {
        ok = false;
        errno = EISDIR;
    }
    if (!ok) {
        if (errno == ENOENT)
            refuse(w, r, 404, "not_found", "the file's bytes are missing");
        else
            refuse(w, r, 500, "storage_failed", "the file cannot be read");
        return false;
    }
    // A borrowed copy: the caller's Fd must outlive every use of f.
    f.fd = fd.fd;
    f.size = static_cast<std::uint64_t>(st.st_size);
    f.mtime_sec = st.st_mtim.tv_sec;
    f.mtime_nsec = st.st_mtim.tv_nsec;
    return true;
}

}  // namespace

// Serves the stored bytes inline or as an attachment. The headers are set before serve_file, which
// writes the status line and replaces some of them if the range can't be met.
void Api::bytes(ResponseWriter& w, const Request& r, const Record& rec, bool attachment) const {
    Fd fd;
    OpenFile f;
    if (!open_for_serving(w, r, storage_.content_path(rec.id), fd, f)) return;
    auto& h = w.header();
    h.set("Content-Type", rec.mime_type.empty() ? "application/octet-stream" : rec.mime_type);
    h.set("Content-Disposition", content_disposition(attachment ? "attachment" : "inline", rec.file_name));
    h.set("Content-Security-Policy", kFilePolicy);
    h.set("X-Content-Type-Options", "nosniff");
    // Lets a browser keep a copy but makes it ask again before use; serve_file can then answer 304
    // from the validators.
    h.set("Cache-Control", "no-cache");
    Served s = serve_file(w, r, f, error_json("range_not_satisfiable", "the range lies outside the file"));
    // Counts a view only for a GET answered from the first byte. "bytes=0-99" counts, while a
    // player's later seeks, a 304 and a HEAD do not.
    if (s == Served::from_start && r.method == "GET") storage_.count_view(rec.id, now());
}

// An image is its own thumbnail, sent at full size; other kinds get the icon named after them in
// icon_dir. No view is counted.
void Api::thumbnail(ResponseWriter& w, const Request& r, const Record& rec) const {
    std::string kind = icon_kind(rec.mime_type);
    Fd fd;
    OpenFile f;
    if (kind == "image") {
        if (!open_for_serving(w, r, storage_.content_path(rec.id), fd, f)) return;
        w.header().set("Content-Type", rec.mime_type);
        // Only this branch sends uploaded bytes, so only it needs the sandbox policy.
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
