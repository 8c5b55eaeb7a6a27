/*
 * Drives backend::Api directly, without a socket: a test fills in a platform::http::Request,
 * passes it to the Api object's call operator and reads the status, headers and body back from a
 * ResponseRecorder. BackendApi, with its 64-byte limit, settable clock and small icon directory,
 * serves the checks of single requests and answers. BackendUploads raises the limit to 64 MiB and
 * feeds the Api bodies that MadeBody generates while they are being read. The BackendApiOptions
 * tests build their own Api, because the options are passed in at construction. In every case the
 * Storage is opened on a temporary directory before the Api is made over it.
 */
#include "backend/api.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <map>

#include "backend/json.h"
#include "backend/options.h"
#include "support/response_recorder.h"
#include "temp_dir.h"

namespace {

using Fields = std::map<std::string, std::string>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

class BackendApi : public ::testing::Test {
protected:
    BackendApi() : storage_(dir_.path() / "data") {
        std::string error;
        storage_.open(error);
        std::filesystem::create_directories(dir_.path() / "icons");
        backend_test::write_file(dir_.path() / "icons" / "text.png", "TEXT-ICON");
        backend_test::write_file(dir_.path() / "icons" / "file.png", "FILE-ICON");
        backend::ApiOptions o;
        // Small enough for a test to hit exactly: 64 bytes must pass and 65 must not. The Limits
        // test also expects this number in its answer.
        o.max_size = 64;
        o.icon_dir = dir_.path() / "icons";
        // The clock reads now_ whenever it is called, so a test moves time by assigning to now_.
        // Capturing this ties the Api to the life of the fixture.
        o.clock = [this] { return now_; };
        o.cors_origins = backend::default_site_origins(backend::Options{});
        api_ = std::make_unique<backend::Api>(storage_, o);
    }

    // Owns the recorder, so an answer stays readable after the request that made it is gone.
    struct Answer {
        testsupport::ResponseRecorder rec;
        int code() const { return rec.code(); }
        std::string header(std::string_view name) const { return std::string(rec.sent_headers().value(name)); }
        const std::string& body() const { return rec.body(); }
        // Parses afresh on each call and returns a copy. Every value is text, so numbers and
        // booleans are compared as "30" or "true". Indexing a missing field yields "", which is
        // why tests for absence use count() instead.
        Fields json() const {
            Fields f;
            EXPECT_TRUE(backend::json::parse_flat_object(body(), f)) << body();
            return f;
        }
    };

    // Splits the target at its first '?' and leaves both halves undecoded, so percent escapes
    // reach the Api as the test wrote them. "/api/file?name=clip.mp3" becomes raw_path "/api/file"
    // and raw_query "name=clip.mp3"; without a '?', q is npos and substr takes the whole target.
    std::unique_ptr<Answer> call(std::string method, std::string target, HeaderList headers = {},
                                 std::string body = "") {
        platform::http::Request r;
        r.method = std::move(method);
        r.target = target;
        auto q = target.find('?');
        r.raw_path = target.substr(0, q);
        if (q != std::string::npos) {
            r.has_query = true;
            r.raw_query = target.substr(q + 1);
        }
        r.headers.add("Host", "files.example:8080");
        for (auto& [k, v] : headers) r.headers.add(k, v);
        platform::http::StringBodyReader reader(body);
        // An empty body leaves the reader and the length at their defaults, as for a request that
        // has none. The reader lives on this stack frame, which is enough because the Api is
        // called before the frame ends.
        if (!body.empty()) {
            r.body_reader = &reader;
            r.content_length = static_cast<std::int64_t>(body.size());
        }
        auto a = std::make_unique<Answer>();
        (*api_)(a->rec, r);
        return a;
    }

    // The boundary B is fixed here and must match the Content-Type header sent along. The file
    // bytes must not contain a line starting with "--B", or the part would end early. The second
    // part supplies the description "my file".
    static std::string form(const std::string& filename, const std::string& type, const std::string& bytes) {
        return "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
               "\"\r\nContent-Type: " + type + "\r\n\r\n" + bytes +
               "\r\n--B\r\nContent-Disposition: form-data; name=\"description\"\r\n\r\nmy file\r\n--B--\r\n";
    }
    std::string upload(const std::string& filename, const std::string& type, const std::string& bytes) {
        auto a = call("POST", "/api/file", {{"Content-Type", "multipart/form-data; boundary=B"}},
                      form(filename, type, bytes));
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(a->code(), 201) << a->body();
        return a->json()["id"];
    }

    // The order of these members matters: storage_ is built from dir_ and api_ refers to storage_,
    // and destruction runs in reverse, so the directory goes last.
    backend_test::TempDir dir_;
    backend::Storage storage_;
    std::unique_ptr<backend::Api> api_;
    std::int64_t now_ = 1000;
};

// Follows one upload through both answers: the 201 with its Location, then the info found at that
// address.
TEST_F(BackendApi, FormUploadThenInfo) {
    auto up = call("POST", "/api/file", {{"Content-Type", "multipart/form-data; boundary=B"}},
                   form("notes.txt", "text/plain", "hello"));
    ASSERT_EQ(up->code(), 201);
    EXPECT_EQ(up->header("Content-Type"), "application/json; charset=utf-8");
    Fields f = up->json();
    EXPECT_EQ(f["success"], "true");
    const std::string id = f["id"];
    EXPECT_EQ(up->header("Location"), "/api/file/" + id + "/info");

    auto info = call("GET", "/api/file/" + id + "/info");
    ASSERT_EQ(info->code(), 200);
    Fields i = info->json();
    // The exact count makes the test fail when a field is added, not only when one of those
    // checked below is missing. "success" belongs to the upload's answer and must not appear here.
    EXPECT_EQ(i.size(), 11u) << info->body();
    EXPECT_EQ(i.count("success"), 0u);
    EXPECT_EQ(i["id"], id);
    EXPECT_EQ(i["file_name"], "notes.txt");
    // 1000 is the starting value of now_. The zero below stands for a file not yet fetched; asking
    // for the info is no fetch.
    EXPECT_EQ(i["date_upload"], "1000");
    EXPECT_EQ(i["date_last_view"], "0");
    EXPECT_EQ(i["days_valid"], "30");
    EXPECT_EQ(i["file_size"], "5");
    EXPECT_EQ(i["views"], "0");
    EXPECT_EQ(i["mime_type"], "text/plain");
    EXPECT_EQ(i["description"], "my file");
    EXPECT_EQ(i["mime_image"], "/res/img/mime/text.png");
    EXPECT_EQ(i["thumbnail"], "/api/file/" + id + "/thumbnail");
}

// Without a form the name comes from the path or the query. The path's %20 and the query's '+'
// must both turn into spaces, and a request that gives no name gets "upload".
TEST_F(BackendApi, RawUploads) {
    auto put = call("PUT", "/api/file/my%20notes.md", {{"Content-Type", "text/markdown"}}, "# hi");
    ASSERT_EQ(put->code(), 201) << put->body();
    EXPECT_EQ(put->json()["file_name"], "my notes.md");
    EXPECT_EQ(put->json()["mime_type"], "text/markdown");

    auto post = call("POST", "/api/file?name=clip.mp3&description=a+song", {}, "ID3...");
    ASSERT_EQ(post->code(), 201) << post->body();
    EXPECT_EQ(post->json()["file_name"], "clip.mp3");
    EXPECT_EQ(post->json()["mime_type"], "audio/mpeg");  // from the extension, none was sent
    EXPECT_EQ(post->json()["description"], "a song");

    auto unnamed = call("POST", "/api/file", {}, "x");
    EXPECT_EQ(unnamed->json()["file_name"], "upload");
}

TEST_F(BackendApi, HostileNamesStayText) {
    // The three bytes are U+202E, which reverses the display of what follows, so "gnp.js" would
    // look like "sj.png". The escape \xAE ends at the 'g' because g is no hex digit; a letter from
    // a to f there would be read as part of it.
    const std::string name = "<img src=x onerror=alert(1)>\xE2\x80\xAEgnp.js";
    auto up = call("PUT", "/api/file/%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E%E2%80%AEgnp.js", {}, "x");
    ASSERT_EQ(up->code(), 201);
    // The raw body must hold no '<' while the parsed name still equals the original, so the
    // character has to be escaped, not dropped.
    EXPECT_EQ(up->body().find('<'), std::string::npos) << up->body();
    EXPECT_EQ(up->json()["file_name"], name);
    auto dl = call("GET", "/api/file/" + up->json()["id"] + "/download");
    EXPECT_EQ(dl->header("Content-Disposition").find("\xE2\x80\xAE"), std::string::npos);
}

TEST_F(BackendApi, ServesBytesInlineAndAsDownload) {
    const std::string id = upload("a.txt", "text/plain", "0123456789");
    auto inl = call("GET", "/api/file/" + id);
    EXPECT_EQ(inl->code(), 200);
    EXPECT_EQ(inl->body(), "0123456789");
    EXPECT_EQ(inl->header("Content-Type"), "text/plain");
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(inl->header("Content-Disposition").rfind("inline;", 0), 0u);
    EXPECT_EQ(inl->header("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(inl->header("Content-Security-Policy").find("sandbox"), std::string::npos);

    // Both ends of a range are inclusive: 2-4 over "0123456789" is three bytes, "234".
    auto part = call("GET", "/api/file/" + id, {{"Range", "bytes=2-4"}});
    EXPECT_EQ(part->code(), 206);
    EXPECT_EQ(part->body(), "234");

    auto dl = call("GET", "/api/file/" + id + "/download");
    EXPECT_EQ(dl->body(), "0123456789");
    EXPECT_EQ(dl->header("Content-Disposition"), "attachment; filename=\"a.txt\"; filename*=UTF-8''a.txt");

    // The file has 10 bytes, so a range starting at 50 has nothing to give and is answered with a
    // JSON error, not with an empty 206.
    auto past = call("GET", "/api/file/" + id, {{"Range", "bytes=50-"}});
    EXPECT_EQ(past->code(), 416);
    EXPECT_EQ(past->json()["error"], "range_not_satisfiable");
}

TEST_F(BackendApi, ViewsCountFetchesFromTheStart) {
    const std::string id = upload("v.txt", "text/plain", "0123456789");
    // The upload happened at 1000, so a last view of 2000 can only have come from the fetches
    // below.
    now_ = 2000;
    call("GET", "/api/file/" + id);                            // counts
    call("GET", "/api/file/" + id, {{"Range", "bytes=0-3"}});  // counts: a player's first request
    call("GET", "/api/file/" + id, {{"Range", "bytes=5-"}});   // a seek: does not count
    call("HEAD", "/api/file/" + id);                           // does not count
    call("GET", "/api/file/" + id + "/info");                  // does not count
    call("GET", "/api/file/" + id + "/download");              // counts
    // Three requests count: the full GET, the range from byte 0 and the download. This info
    // request must not change the number it reports.
    Fields i = call("GET", "/api/file/" + id + "/info")->json();
    EXPECT_EQ(i["views"], "3");
    EXPECT_EQ(i["date_last_view"], "2000");
}

// An image is its own thumbnail, byte for byte. Other types get the icon for their kind from
// icon_dir, and the answer then carries the icon's type, image/png, rather than the file's.
TEST_F(BackendApi, Thumbnails) {
    const std::string img = upload("p.png", "image/png", "PNGBYTES");
    auto t = call("GET", "/api/file/" + img + "/thumbnail");
    EXPECT_EQ(t->code(), 200);
    EXPECT_EQ(t->body(), "PNGBYTES");
    EXPECT_EQ(t->header("Content-Type"), "image/png");

    const std::string txt = upload("t.txt", "text/plain", "words");
    auto icon = call("GET", "/api/file/" + txt + "/thumbnail");
    EXPECT_EQ(icon->body(), "TEXT-ICON");
    EXPECT_EQ(icon->header("Content-Type"), "image/png");

    const std::string vid = upload("m.mp4", "video/mp4", "MP4");  // no video icon in the fixture
    auto missing = call("GET", "/api/file/" + vid + "/thumbnail");
    EXPECT_EQ(missing->code(), 404);
    EXPECT_EQ(missing->json()["success"], "false");
}

TEST_F(BackendApi, UploadsOverTheLimitAreRefused) {
    // One byte over the limit; the last line of this test sends exactly 64 and must succeed.
    auto big = call("PUT", "/api/file/big.bin", {}, std::string(65, 'x'));
    EXPECT_EQ(big->code(), 413);
    Fields f = big->json();
    EXPECT_EQ(f["success"], "false");
    EXPECT_EQ(f["error"], "file_too_large");
    EXPECT_NE(f["message"].find("64 bytes"), std::string::npos);

    // The limit applies to the file's bytes, not to the whole form: the framing alone is longer
    // than 64 bytes, and FormUploadThenInfo gets the same kind of form accepted with a 5-byte
    // file.
    auto form_big = call("POST", "/api/file", {{"Content-Type", "multipart/form-data; boundary=B"}},
                         form("b.bin", "application/octet-stream", std::string(65, 'x')));
    EXPECT_EQ(form_big->code(), 413);
    EXPECT_EQ(call("PUT", "/api/file/ok.bin", {}, std::string(64, 'x'))->code(), 201);
}

TEST_F(BackendApi, Limits) {
    auto a = call("GET", "/api/limits");
    EXPECT_EQ(a->code(), 200);
    // Compares the whole text, so renaming, reordering or adding a field fails here. Only the 64
    // is set by the fixture; the other values are defaults.
    EXPECT_EQ(a->body(),
              R"({"max_file_size":64,"days_valid":30,"days_valid_max":30,"description_max_bytes":2000,"delete":true})");
    EXPECT_EQ(call("POST", "/api/limits")->code(), 405);
}

// The uploader may keep a file for fewer days than the default, and only
// the key told in the upload's answer deletes it.
TEST_F(BackendApi, UploaderChoosesTheDaysAndDeletesWithTheKey) {
    // Each value is sent twice, as a form field and as a query parameter, and both ways must
    // agree. 1 and 30 are the ends of the accepted range, with 0 and 31 just outside. "7d" must be
    // refused as a whole, not read as 7.
    struct Case {
        std::string days;  // as sent; empty: not sent
        int code;
        std::string kept;
    } cases[] = {
        {"", 201, "30"}, {"7", 201, "7"}, {"1", 201, "1"}, {"30", 201, "30"},   {"0", 400, ""},
        {"31", 400, ""}, {"-1", 400, ""}, {"7d", 400, ""}, {"999999", 400, ""},
    };
    for (const auto& c : cases) {
        std::string body = "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n\r\nx\r\n";
        // An empty value leaves the field out altogether, here and in the query below, so that the
        // default of 30 days applies.
        if (!c.days.empty())
            body += "--B\r\nContent-Disposition: form-data; name=\"days_valid\"\r\n\r\n" + c.days + "\r\n";
        body += "--B--\r\n";
        auto form_up = call("POST", "/api/file", {{"Content-Type", "multipart/form-data; boundary=B"}}, body);
        auto raw_up = call("POST", "/api/file?name=a.txt" + (c.days.empty() ? "" : "&days_valid=" + c.days), {}, "x");
        for (auto* a : {form_up.get(), raw_up.get()}) {
            EXPECT_EQ(a->code(), c.code) << c.days << " " << a->body();
            if (c.code == 201) {
                EXPECT_EQ(a->json()["days_valid"], c.kept) << c.days;
            } else {
                EXPECT_EQ(a->json()["error"], "invalid_days") << c.days;
            }
        }
    }

    auto up = call("POST", "/api/file?name=gone.txt", {}, "bytes");
    ASSERT_EQ(up->code(), 201);
    const std::string id = up->json()["id"], key = up->json()["delete_key"];
    EXPECT_EQ(key.size(), 32u);
    // The key is told once, in the upload's answer; the info, which anyone with the id can ask
    // for, must not repeat it.
    EXPECT_EQ(call("GET", "/api/file/" + id + "/info")->json().count("delete_key"), 0u);
    // Three ways to fail: no key, a wrong key of the right length, and the true key short of its
    // first character. The plain GET afterwards shows that none of them removed the file.
    EXPECT_EQ(call("DELETE", "/api/file/" + id)->code(), 403);
    EXPECT_EQ(call("DELETE", "/api/file/" + id, {{"X-Delete-Key", std::string(32, 'A')}})->code(), 403);
    EXPECT_EQ(call("DELETE", "/api/file/" + id, {{"X-Delete-Key", key.substr(1)}})->code(), 403);
    EXPECT_EQ(call("GET", "/api/file/" + id)->code(), 200);
    auto del = call("DELETE", "/api/file/" + id, {{"X-Delete-Key", key}});
    EXPECT_EQ(del->code(), 200) << del->body();
    EXPECT_EQ(call("GET", "/api/file/" + id + "/info")->code(), 404);
    EXPECT_EQ(call("GET", "/api/file/" + id)->code(), 404);
    // Even with the right key a second delete is 404, not 403: whether the file exists is settled
    // before the key is looked at.
    EXPECT_EQ(call("DELETE", "/api/file/" + id, {{"X-Delete-Key", key}})->code(), 404);
}

TEST_F(BackendApi, RefusalsAreJson) {
    const std::string id = upload("a.txt", "text/plain", "x");
    // Encoded slashes must stay inside the id, which makes it invalid (400), while literal ones
    // make a path that matches no route (404). An escape that cannot be decoded, %zz, is a bad
    // request. A well-formed id that names no file is 404, even for a DELETE without a key.
    struct Case {
        std::string method, target;
        int code;
        std::string error;
    } cases[] = {
        {"GET", "/api/file/..%2F..%2Fetc%2Fpasswd/info", 400, "invalid_id"},
        {"GET", "/api/file/..", 400, "invalid_id"},
        {"GET", "/api/file/a.b/download", 400, "invalid_id"},
        {"GET", "/api/file/%00/info", 400, "invalid_id"},
        {"GET", "/api/file//info", 400, "invalid_id"},
        {"GET", "/api/file/../../etc/passwd", 404, "not_found"},
        {"GET", "/api/file/%zz/info", 400, "bad_request"},
        {"GET", "/api/file/Nope123/info", 404, "not_found"},
        {"GET", "/api/file/" + id + "/other", 404, "not_found"},
        {"GET", "/api/other", 404, "not_found"},
        {"GET", "/apifile", 404, "not_found"},
        {"GET", "/etc/passwd", 404, "not_found"},
        {"GET", "/api/file", 405, "method_not_allowed"},
        {"DELETE", "/api/file/" + id, 403, "forbidden"},
        {"DELETE", "/api/file/Nope123", 404, "not_found"},
        {"DELETE", "/api/file/a.b", 400, "invalid_id"},
        {"DELETE", "/api/file/" + id + "/info", 405, "method_not_allowed"},
        {"POST", "/api/file/" + id + "/info", 405, "method_not_allowed"},
    };
    for (const auto& c : cases) {
        auto a = call(c.method, c.target);
        EXPECT_EQ(a->code(), c.code) << c.method << " " << c.target;
        EXPECT_EQ(a->header("Content-Type"), "application/json; charset=utf-8") << c.target;
        Fields f = a->json();
        EXPECT_EQ(f["success"], "false") << c.target;
        EXPECT_EQ(f["error"], c.error) << c.target;
        EXPECT_FALSE(f["message"].empty()) << c.target;
    }
    EXPECT_EQ(call("GET", "/api/file")->header("Allow"), "POST, OPTIONS");
    // This form breaks off inside a part's headers. The next one is well formed but has no "file"
    // field, and its message must say so.
    auto bad_form = call("POST", "/api/file", {{"Content-Type", "multipart/form-data; boundary=B"}}, "--B\r\nbroken");
    EXPECT_EQ(bad_form->code(), 400);
    auto no_file = call("POST", "/api/file", {{"Content-Type", "multipart/form-data; boundary=B"}},
                        "--B\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nx\r\n--B--");
    EXPECT_EQ(no_file->code(), 400);
    EXPECT_NE(no_file->json()["message"].find("file"), std::string::npos);
}

TEST_F(BackendApi, CorsForTheSiteOnly) {
    // An origin has to match as a whole: another scheme, another port or a mere trailing slash is
    // enough to be refused. The allowed ones come from default_site_origins with default Options.
    struct Case {
        std::string origin;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:8081", true},
        {"http://localhost:8081", true},
        {"http://[::1]:8081", true},
        {"http://evil.example:8081", false},
        {"https://127.0.0.1:8081", false},
        {"http://127.0.0.1:8082", false},
        {"http://127.0.0.1:8081/", false},
        {"http://evil.example", false},
        {"null", false},
        {"", false},
    };
    // No file is called "Nope", so the GET is an error answer, and an allowed origin must get its
    // header on that too; otherwise a page could not read the error. Allow-Methods is expected
    // only on OPTIONS from an allowed origin, which method[0] == 'O' picks out.
    for (const auto& c : cases) {
        for (const char* method : {"GET", "OPTIONS"}) {
            auto a =
                call(method, "/api/file/Nope/info", {{"Origin", c.origin}, {"Access-Control-Request-Method", "GET"}});
            EXPECT_EQ(a->header("Access-Control-Allow-Origin"), c.allowed ? c.origin : "") << method << " " << c.origin;
            EXPECT_EQ(a->header("Access-Control-Allow-Methods").empty(), !(c.allowed && method[0] == 'O')) << c.origin;
        }
        // Vary is expected for refused origins as well, so that a cache does not hand an answer
        // made for one origin to another.
        EXPECT_EQ(call("GET", "/api/limits", {{"Origin", c.origin}})->header("Vary"), "Origin");
    }
    auto pre = call("OPTIONS", "/api/file/name.txt",
                    {{"Origin", "http://127.0.0.1:8081"},
                     {"Access-Control-Request-Method", "PUT"},
                     {"Access-Control-Request-Headers", "content-type, range"}});
    EXPECT_EQ(pre->code(), 204);
    EXPECT_NE(pre->header("Access-Control-Allow-Methods").find("PUT"), std::string::npos);
    // The requested header names are echoed as sent. The request below asks with a line break in
    // the value, which cannot go into a header line, so the fixed list is answered instead.
    EXPECT_EQ(pre->header("Access-Control-Allow-Headers"), "content-type, range");
    EXPECT_NE(pre->header("Access-Control-Expose-Headers").find("Content-Range"), std::string::npos);
    auto odd = call("OPTIONS", "/api/file",
                    {{"Origin", "http://127.0.0.1:8081"},
                     {"Access-Control-Request-Method", "POST"},
                     {"Access-Control-Request-Headers", "x\r\ny"}});
    EXPECT_EQ(odd->header("Access-Control-Allow-Headers"), "Content-Type, Range");
}

TEST(BackendApiOptions, ExplicitOriginsAndPublicAddress) {
    backend_test::TempDir dir;
    backend::Storage storage(dir.path());
    std::string error;
    ASSERT_TRUE(storage.open(error));
    backend::ApiOptions o;
    o.cors_origins = {"https://share.example"};
    o.public_url = "https://share.example/api";
    // With a trailing slash, unlike the paths requested below; "/api/file/..." must still be found
    // under it.
    o.base = "/api/";
    backend::Api api(storage, o);
    // The target goes to raw_path as it is, so it must not contain a query. No body is attached
    // either, so the PUT below stores an empty file and still gets 201.
    auto run = [&](std::string origin, std::string target, std::string method = "GET") {
        platform::http::Request r;
        r.method = method;
        r.raw_path = target;
        r.headers.add("Origin", origin);
        r.headers.add("Host", "internal:8080");
        auto rec = std::make_unique<testsupport::ResponseRecorder>();
        api(*rec, r);
        return rec;
    };
    EXPECT_EQ(run("https://share.example", "/api/file/x/info")->sent_headers().value("Access-Control-Allow-Origin"),
              "https://share.example");
    // Listing an origin replaces the site's default ones: the local address allowed in
    // CorsForTheSiteOnly gets no header here.
    EXPECT_EQ(run("http://127.0.0.1:8081", "/api/file/x/info")->sent_headers().value("Access-Control-Allow-Origin"),
              "");
    auto up = run("https://share.example", "/api/file/n.txt", "PUT");
    EXPECT_EQ(up->code(), 201);
    EXPECT_NE(up->body().find("\"thumbnail\":\"https://share.example/api/file/"), std::string::npos) << up->body();
}

// The addresses an answer names come from the configured public address,
// else they are relative: never from the Host header, which the client
// writes.
TEST(BackendApiOptions, AddressesNeverComeFromTheHostHeader) {
    struct Case {
        std::string public_url, base;
    } cases[] = {
        {"", "/api"},
        {"https://share.example/api", "https://share.example/api"},
    };
    for (const auto& c : cases) {
        backend_test::TempDir dir;
        backend::Storage storage(dir.path());
        std::string error;
        ASSERT_TRUE(storage.open(error));
        backend::ApiOptions o;
        o.public_url = c.public_url;
        backend::Api api(storage, o);
        // The empty entry means that no Host header is sent at all, and the addresses must come
        // out the same.
        for (const char* host : {"evil.example", "127.0.0.1:8080", ""}) {
            platform::http::Request r;
            r.method = "PUT";
            r.raw_path = "/api/file/n.png";
            if (*host) r.headers.add("Host", host);
            testsupport::ResponseRecorder up;
            api(up, r);
            ASSERT_EQ(up.code(), 201) << up.body();
            Fields f;
            ASSERT_TRUE(backend::json::parse_flat_object(up.body(), f));
            EXPECT_EQ(up.sent_headers().value("Location"), c.base + "/file/" + f["id"] + "/info") << host;
            EXPECT_EQ(f["thumbnail"], c.base + "/file/" + f["id"] + "/thumbnail") << host;

            // The request is reused with its Host header still in place, so the info answer is
            // tested against the same host as the upload.
            r.method = "GET";
            r.raw_path = "/api/file/" + f["id"] + "/info";
            testsupport::ResponseRecorder info;
            api(info, r);
            Fields i;
            ASSERT_TRUE(backend::json::parse_flat_object(info.body(), i));
            EXPECT_EQ(i["thumbnail"], c.base + "/file/" + f["id"] + "/thumbnail") << host;
        }
    }
}

// A body made as it is read: `head`, then `size` bytes of letters, then
// `tail`, or a failure where the tail would be. Notes the heap in use at
// every read.
class MadeBody : public platform::http::BodyReader {
public:
    // size counts only the generated letters; head and tail come on top. The letters run from a to
    // z and so can never form a boundary line.
    MadeBody(std::string head, std::uint64_t size, std::string tail, bool fails = false)
        : head_(std::move(head)), size_(size), tail_(std::move(tail)), fails_(fails) {}

    // One position, pos_, runs over head, letters and tail in turn, and a single call may cross
    // from one into the next. Returns the number of bytes written, 0 at the end or -1 on failure.
    std::ptrdiff_t read(char* buf, std::size_t n) override {
        // Sampled before this call hands out anything, so it shows what the consumer has kept from
        // the earlier reads.
        peak_heap_ = std::max(peak_heap_, heap_in_use());
        ++reads_;
        std::size_t k = 0;
        while (k < n && pos_ < head_.size()) buf[k++] = head_[pos_++];
        while (k < n && pos_ >= head_.size() && pos_ < head_.size() + size_) buf[k++] = char('a' + pos_++ % 26);
        // Head and letters already copied by this call are delivered first; -1 is returned only
        // when there are none.
        if (k == 0 && fails_) {
            error_ = "the client went away";
            return -1;
        }
        while (k < n && pos_ >= head_.size() + size_ && pos_ < head_.size() + size_ + tail_.size())
            buf[k++] = tail_[pos_++ - head_.size() - size_];
        return std::ptrdiff_t(k);
    }
    const std::string& error() const override { return error_; }

    // Adds the blocks malloc took from its arenas and those it mapped separately. Large buffers
    // are usually mapped, so without hblkhd an upload held in memory could go unnoticed.
    static std::size_t heap_in_use() {
        struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    }
    std::size_t peak_heap() const { return peak_heap_; }
    int reads() const { return reads_; }

private:
    std::string head_;
    std::uint64_t size_;
    std::string tail_;
    bool fails_;
    std::uint64_t pos_ = 0;
    std::size_t peak_heap_ = 0;
    int reads_ = 0;
    std::string error_;
};

class BackendUploads : public ::testing::Test {
protected:
    BackendUploads() : storage_(dir_.path()) {
        std::string error;
        storage_.open(error);
        backend::ApiOptions o;
        o.max_size = 64u << 20;
        api_ = std::make_unique<backend::Api>(storage_, o);
    }
    // The body is taken by reference so that the test can ask it for reads() and peak_heap()
    // afterwards. A length of -1 means that none was declared, and an empty type sends no
    // Content-Type header.
    std::unique_ptr<testsupport::ResponseRecorder> send(std::string target, std::string type, MadeBody& body,
                                                        std::int64_t length) {
        platform::http::Request r;
        r.method = "POST";
        auto q = target.find('?');
        r.raw_path = target.substr(0, q);
        if (q != std::string::npos) {
            r.has_query = true;
            r.raw_query = target.substr(q + 1);
        }
        if (!type.empty()) r.headers.add("Content-Type", type);
        r.body_reader = &body;
        r.content_length = length;
        auto rec = std::make_unique<testsupport::ResponseRecorder>();
        (*api_)(*rec, r);
        return rec;
    }
    // is_empty throws when the directory does not exist, so this also requires that tmp/ is still
    // there.
    bool tmp_empty() const { return std::filesystem::is_empty(dir_.path() / "tmp"); }

    backend_test::TempDir dir_;
    backend::Storage storage_;
    std::unique_ptr<backend::Api> api_;
};

// Delimiter lines in the body put two more dashes before the boundary, hence "------Bound" in the
// head and tail below.
const char kFormType[] = "multipart/form-data; boundary=----Bound";
const char kFormHead[] =
    "------Bound\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
    "Content-Type: application/octet-stream\r\n\r\n";
const char kFormTail[] =
    "\r\n------Bound\r\nContent-Disposition: form-data; name=\"description\"\r\n\r\nlarge\r\n------Bound--\r\n";

// 48 MiB go to the disk as they arrive: the heap grows by the read window
// and the form reader's small tail, not by the upload.
TEST_F(BackendUploads, GoToDiskAsTheyArriveInBoundedMemory) {
    const std::uint64_t size = 48u << 20;
    struct Case {
        const char* what;
        std::string target, type, head, tail;
    } cases[] = {
        {"form", "/api/file", kFormType, kFormHead, kFormTail},
        {"raw body", "/api/file?name=big.bin&description=large", "", "", ""},
    };
    for (const auto& c : cases) {
        MadeBody body(c.head, size, c.tail);
        // Taken after the body is built, so its own strings belong to the baseline and not to the
        // growth.
        const std::size_t before = MadeBody::heap_in_use();
        auto a = send(c.target, c.type, body, -1);
        ASSERT_EQ(a->code(), 201) << c.what << ": " << a->body();
        Fields f;
        ASSERT_TRUE(backend::json::parse_flat_object(a->body(), f));
        EXPECT_EQ(f["file_size"], std::to_string(size)) << c.what;
        EXPECT_EQ(f["description"], "large") << c.what;
        EXPECT_EQ(std::filesystem::file_size(storage_.content_path(f["id"])), size) << c.what;
        // 48 MiB in 768 reads would be 64 KiB each, so more than 768 means smaller pieces on
        // average.
        EXPECT_GT(body.reads(), 48 * 16) << c.what;  // read in pieces, not at once
        if (MadeBody::heap_in_use() != 0) {          // zero where a sanitizer owns the heap
            // The min keeps the unsigned subtraction from wrapping when the peak lies below the
            // baseline: the difference is then 0. The growth allowed is 1 MiB, against an upload
            // of 48.
            EXPECT_LT(body.peak_heap() - std::min(body.peak_heap(), before), std::size_t(1) << 20) << c.what;
        }
    }
    EXPECT_TRUE(tmp_empty());
}

// Refusals stop reading: a declared length over the limit before a byte, an
// undeclared one where it passes the limit; nothing is left in tmp/.
TEST_F(BackendUploads, RefusedUploadsStopReadingAndLeaveNothing) {
    // 67108865 bytes, a single one more than the fixture's limit.
    const std::uint64_t over = (64u << 20) + 1;
    struct Case {
        const char* what;
        std::string target, type, head, tail;
        std::uint64_t size;
        std::int64_t length;
        bool fails;
        int status;
        // 64 MiB in pieces of 64 KiB takes 1024 reads, so 1030 leaves a few for the bytes around
        // the limit. A declared length must be refused with no read at all.
        int most_reads;
    } cases[] = {
        {"declared too large", "/api/file?name=a", "", "", "", over, std::int64_t(over), false, 413, 0},
        {"chunked too large", "/api/file?name=a", "", "", "", over, -1, false, 413, 1030},
        {"form too large", "/api/file", kFormType, kFormHead, kFormTail, over, -1, false, 413, 1030},
        {"raw body broken", "/api/file?name=a", "", "", "", 1000, -1, true, 400, 100},
        {"form broken", "/api/file", kFormType, kFormHead, kFormTail, 1000, -1, true, 400, 100},
    };
    for (const auto& c : cases) {
        MadeBody body(c.head, c.size, c.tail, c.fails);
        auto a = send(c.target, c.type, body, c.length);
        EXPECT_EQ(a->code(), c.status) << c.what << ": " << a->body();
        EXPECT_LE(body.reads(), c.most_reads) << c.what;
        EXPECT_TRUE(tmp_empty()) << c.what;
    }
}

}  // namespace
