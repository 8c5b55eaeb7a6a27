// Raw requests as a client sends them, read and dispatched the way the site
// reads them: the request reader, then a router with routes like the site's.
// Each case names the status, the answer fields that matter and whether the
// connection stays open. The answers are Go's net/http ones, except where a
// case says the reader is stricter on purpose. The same table runs through the
// reader in-process and through a server over a socket.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/http/request_parser.h"
#include "platform/http/server.h"
#include "platform/router/router.h"
#include "support/raw_client.h"
#include "support/response_recorder.h"

namespace {

using platform::http::ChunkedDecoder;
using platform::http::HeadInfo;
using platform::http::Request;
using platform::http::ResponseWriter;
using platform::router::Params;
using platform::router::Router;

// One expectation about an answer field. A field that must be absent is different from one that is
// present with an empty value, hence the optional.
struct Field {
    std::string name;
    std::optional<std::string> value;  // nullopt: the answer must not have it
};

// One row of the table, read by both tests. Only what a row states is compared: an empty reason is
// skipped, and answer fields that are not listed may have any value.
struct Case {
    std::string name;
    // The exact bytes to send, body included. They may run on into a second request, and only the
    // answer to the first is compared with the status and fields.
    std::string request;
    int status;
    // Set this only for requests the reader refuses. The in-process run fills in a reason for
    // refusals alone, so a row with a reason for a routed answer would fail there.
    std::string reason;  // the status line after the code, when it matters
    std::vector<Field> fields;
    // The in-process run compares this with the keep-alive decision of the parsed head, the socket
    // run with what the connection really does.
    bool stays_open;
};

const std::optional<std::string> kAbsent = std::nullopt;
// HTTP/1.1 rows need this line to get past the Host check, CONNECT with an authority being the
// exception. Without it they would end in kMissingHost before reaching what they are meant to
// test.
const std::string kHost = "Host: x\r\n";
const std::string kChunked = "Transfer-Encoding: chunked\r\n";
// Reasons hold all that follows the code in the status line, so a refusal with details has them
// after the standard phrase and a colon.
const std::string kMissingHost = "Bad Request: missing required Host header";
const std::string kVersion = "HTTP Version Not Supported: unsupported protocol version";
// A POST row that expects 405 with this field is one the reader accepted. The routes are
// registered for GET alone, so the request had to pass the reader for the router to turn down its
// method.
const Field kAllow{"Allow", "GET, OPTIONS"};
// Goes with the 404 rows for CONNECT, where no path was matched and so no method can be offered.
const Field kNoAllow{"Allow", kAbsent};
const Field kClose{"Connection", "close"};
// An HTTP/1.0 connection that stays open must say so in its answer. For HTTP/1.1 staying open is
// the default, and those rows expect no Connection field.
const Field kKeepAlive{"Connection", "keep-alive"};
// The absence of the field does not settle whether the connection stays open: the HTTP/1.0 rows
// with it expect a close, the HTTP/1.1 rows do not. That is why stays_open is stated separately.
const Field kNoConnection{"Connection", kAbsent};
// Sent behind a request whose connection must close: never answered.
const std::string kNext = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

// `fields` must be empty or whole lines ending in CRLF, as the blank line is added right behind
// them. `body` is sent as given, with its size lines and trailer. The chunked line must stay
// directly before `fields`: the row that passes " \r\n" relies on that blank line being read as a
// continuation of Transfer-Encoding.
std::string post_chunked(const std::string& fields, const std::string& body) {
    return "POST / HTTP/1.1\r\n" + kHost + kChunked + fields + "\r\n" + body;
}
// No Host line is added, because HTTP/1.0 requests are served without one.
std::string get10(const std::string& fields) { return "GET / HTTP/1.0\r\n" + fields + "\r\n"; }
// Host comes before `fields`, so a folded line at the start of `fields` would continue Host. The
// row for a folded first field line therefore spells out its request.
std::string get11(const std::string& fields) { return "GET / HTTP/1.1\r\n" + kHost + fields + "\r\n"; }
// The target is pasted in without any escaping, so rows can pass absolute forms, a scheme alone,
// or hosts and ports that must be refused.
std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\n" + kHost + "\r\n"; }
Field location(std::string l) { return {"Location", std::move(l)}; }

// Both tests walk this one table, so a row must hold with and without a socket. A row that closes
// can end in kNext: the socket run then shows that the bytes behind the request get no answer.
// Rows about the order of checks carry two faults that lead to different answers. "GET /%zz
// HTTP/2.0" has a bad escape and an unsupported version, and 400 instead of 505 shows that the
// target is checked first. When checks are reordered, these rows are the ones to fail.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        // A repeated Content-Length must repeat the same text.
        {"lengths equal in value, not in text",
         "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 3\r\nContent-Length: 03\r\n\r\nabc" + kNext,
         400,
         "Bad Request",
         {kClose},
         false},
        {"lengths equal in text",
         "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc",
         405,
         "",
         {kAllow},
         true},
        {"one length with a leading zero",
         "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 03\r\n\r\nabc",
         405,
         "",
         {kAllow},
         true},

        // A chunked body's Trailer must not announce a field that frames it.
        {"Trailer names Content-Length",
         post_chunked("Trailer: Content-Length\r\n", "0\r\n\r\n") + kNext,
         400,
         "Bad Request",
         {kClose},
         false},
        {"Trailer lists transfer-encoding",
         post_chunked("Trailer: X-A, transfer-encoding\r\n", "0\r\n\r\n"),
         400,
         "Bad Request",
         {kClose},
         false},
        {"Trailer names itself",
         post_chunked("Trailer: Trailer\r\n", "0\r\n\r\n"),
         400,
         "Bad Request",
         {kClose},
         false},
        {"second Trailer field names Content-Length",
         post_chunked("Trailer: X-A\r\nTrailer: ,, content-length ,\r\n", "0\r\n\r\n"),
         400,
         "Bad Request",
         {kClose},
         false},
        {"Trailer names Host", post_chunked("Trailer: Host\r\n", "0\r\n\r\n"), 405, "", {kAllow}, true},
        {"Trailer token with a blank inside",
         post_chunked("Trailer: X-A Content-Length\r\n", "0\r\n\r\n"),
         405,
         "",
         {kAllow},
         true},
        {"Trailer without a chunked body",
         "POST / HTTP/1.1\r\n" + kHost + "Trailer: Content-Length\r\nContent-Length: 0\r\n\r\n",
         405,
         "",
         {kAllow},
         true},

        // Trailer lines end in CRLF, as chunk-size lines do: stricter than Go,
        // which takes a bare LF and a bare CR there, so that a body cannot end
        // in one place for us and in another for a peer.
        {"trailer line ending in CRLF", post_chunked("", "0\r\nX: y\r\n\r\n"), 405, "", {kAllow}, true},
        {"trailer line ending in a bare LF",
         post_chunked("", "0\r\nX: y\n\n") + kNext,
         400,
         "Bad Request: chunked line ends with bare LF",
         {kClose},
         false},
        {"trailer ending in a bare LF",
         post_chunked("", "0\r\nX: y\r\n\n") + kNext,
         400,
         "Bad Request: chunked line ends with bare LF",
         {kClose},
         false},
        {"empty trailer ending in a bare LF",
         post_chunked("", "0\r\n\n") + kNext,
         400,
         "Bad Request: chunked line ends with bare LF",
         {kClose},
         false},
        {"bare CR in a trailer line",
         post_chunked("", "0\r\nX: a\rb\r\n\r\n") + kNext,
         400,
         "Bad Request: malformed chunked encoding",
         {kClose},
         false},

        // HTTP/1.1 closes on "close" listed in any Connection field, or as a
        // word of the first one: blanks part words there as commas do.
        {"1.1 keep-alive close", get11("Connection: keep-alive close\r\n"), 200, "", {kClose}, false},
        {"1.1 x close", get11("Connection: x close\r\n"), 200, "", {kClose}, false},
        {"1.1 x<TAB>close", get11("Connection: x\tclose\r\n"), 200, "", {kClose}, false},
        {"1.1 close in the second field", get11("Connection: a\r\nConnection: CLOSE\r\n"), 200, "", {kClose}, false},
        {"1.1 close listed in the second field",
         get11("Connection: a\r\nConnection: x, close\r\n"),
         200,
         "",
         {kClose},
         false},
        // ... but a blank parts words only in the first field.
        {"1.1 x close in the second field",
         get11("Connection: a\r\nConnection: x close\r\n"),
         200,
         "",
         {kNoConnection},
         true},
        {"1.1 xclose is another token", get11("Connection: xclose\r\n"), 200, "", {kNoConnection}, true},
        // HTTP/1.0 stays open when the first Connection field holds keep-alive.
        {"1.0 close keep-alive", get10("Connection: close keep-alive\r\n"), 200, "", {kKeepAlive}, true},
        {"1.0 keep-alive, close", get10("Connection: keep-alive, close\r\n"), 200, "", {kKeepAlive}, true},
        {"1.0 keep-alive then close",
         get10("Connection: keep-alive\r\nConnection: close\r\n"),
         200,
         "",
         {kKeepAlive},
         true},
        {"1.0 x keep-alive", get10("Connection: x keep-alive\r\n"), 200, "", {kKeepAlive}, true},
        {"1.0 upgrade then keep-alive",
         get10("Connection: upgrade\r\nConnection: keep-alive\r\n"),
         200,
         "",
         {kNoConnection},
         false},
        {"1.0 without Connection", get10(""), 200, "", {kNoConnection}, false},

        // An absolute-form target keeps its scheme and authority in a redirect.
        {"absolute-form, trailing slash", get("http://x/api/"), 301, "", {location("http://x/api")}, true},
        {"absolute-form with a query", get("http://x/api/?a=1"), 301, "", {location("http://x/api?a=1")}, true},
        {"absolute-form in capitals", get("HTTP://X:80/API"), 301, "", {location("http://X:80/api")}, true},
        {"absolute-form with user info", get("http://u:p@x/api/"), 301, "", {location("http://u:p@x/api")}, true},
        {"absolute-form without a path", get("http://x"), 301, "", {location("http://x/")}, true},
        {"absolute-form, doubled slash", get("http://x//history"), 301, "", {location("http://x/history")}, true},
        {"absolute-form, letter case", get("http://x/U/%C3%BC"), 301, "", {location("http://x/u/%C3%BC")}, true},
        {"absolute-form path as found",
         get("http://x/u/../preview/"),
         301,
         "",
         {location("http://x/u/../preview")},
         true},
        {"absolute-form served", "GET http://x/api HTTP/1.1\r\nHost: y\r\n\r\n", 200, "", {}, true},
        {"absolute-form, authority in its normal form",
         get("http://u%41@a%c3%bcb/api/"),
         301,
         "",
         {location("http://uA@a%C3%BCb/api")},
         true},
        {"absolute-form, IPv6 literal", get("http://[::1]:8/api/"), 301, "", {location("http://[::1]:8/api")}, true},
        {"absolute-form with a bad port", get("http://x:port/"), 400, "Bad Request", {kClose}, false},
        {"absolute-form, ASCII escaped in the host", get("http://a%41b/api"), 400, "Bad Request", {kClose}, false},
        {"absolute-form, IPv6 literal not closed", get("http://[::1/api"), 400, "Bad Request", {kClose}, false},
        {"absolute-form, scheme not a scheme", get("1http://x/"), 400, "Bad Request", {kClose}, false},
        // A scheme and a path without an authority: the path is the target's.
        {"scheme and path, served", get("http:/api"), 200, "", {}, true},
        {"scheme and path, POST",
         "POST http:/api HTTP/1.1\r\n" + kHost + "Content-Length: 0\r\n\r\n",
         405,
         "",
         {kAllow},
         true},
        {"scheme and path, trailing slash", get("http:/api/"), 301, "", {location("http:/api")}, true},
        {"scheme alone", get("http:"), 301, "", {location("http:///")}, true},
        {"opaque target", get("x.test:80?a=b"), 301, "", {location("x.test:80?a=b")}, true},

        // CONNECT names its host in the target: no Host field needed, and "*"
        // is an authority there, not the server as a whole.
        {"CONNECT without Host", "CONNECT x:1 HTTP/1.1\r\n\r\n", 404, "", {kNoAllow}, true},
        {"CONNECT *", "CONNECT * HTTP/1.1\r\n" + kHost + "\r\n", 404, "", {kNoAllow}, true},
        {"CONNECT with a malformed Host",
         "CONNECT x:1 HTTP/1.1\r\nHost: a b\r\n\r\n",
         400,
         "Bad Request: malformed Host header",
         {kClose},
         false},
        {"CONNECT with a path", "CONNECT /api HTTP/1.1\r\n" + kHost + "\r\n", 405, "", {kAllow}, true},
        {"CONNECT with an empty target", "CONNECT  HTTP/1.1\r\n" + kHost + "\r\n", 404, "", {kNoAllow}, true},
        {"CONNECT, a path after the authority",
         "CONNECT x:1/api HTTP/1.1\r\n" + kHost + "\r\n",
         405,
         "",
         {kAllow},
         true},
        {"CONNECT with a bad port",
         "CONNECT x:port HTTP/1.1\r\n" + kHost + "\r\n",
         400,
         "Bad Request",
         {kClose},
         false},

        // The HTTP/2 preface reads as a request for "*" with method PRI.
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + kNext, 405, "", {kAllow, kClose}, false},
        {"PRI * HTTP/2.0 with Host", "PRI * HTTP/2.0\r\n" + kHost + "\r\n", 405, "", {kAllow, kNoConnection}, true},
        {"PRI * HTTP/2.0 with fields, no Host", "PRI * HTTP/2.0\r\nX: y\r\n\r\n", 400, kMissingHost, {kClose}, false},
        {"PRI for a path", "PRI / HTTP/2.0\r\n\r\n", 505, kVersion, {kClose}, false},
        {"pri in lower case", "pri * HTTP/2.0\r\n\r\n", 505, kVersion, {kClose}, false},

        // Two faults: the first check that fails decides.
        {"target before version", "GET /%zz HTTP/2.0\r\n\r\n", 400, "Bad Request", {kClose}, false},
        {"field syntax before version", "GET / HTTP/2.0\r\nnocolon\r\n\r\n", 400, "Bad Request", {kClose}, false},
        {"two Hosts before version",
         "GET / HTTP/2.0\r\nHost: a\r\nHost: b\r\n\r\n",
         400,
         "Bad Request",
         {kClose},
         false},
        {"transfer coding before version",
         "GET / HTTP/2.0\r\nTransfer-Encoding: gzip\r\n\r\n",
         501,
         "Not Implemented",
         {kClose},
         false},
        {"lengths before version",
         "GET / HTTP/2.0\r\nContent-Length: 3\r\nContent-Length: 03\r\n\r\n",
         400,
         "Bad Request",
         {kClose},
         false},
        {"Trailer before version",
         "POST / HTTP/2.0\r\n" + kHost + kChunked + "Trailer: Content-Length\r\n\r\n0\r\n\r\n",
         400,
         "Bad Request",
         {kClose},
         false},
        {"version before Host", "GET / HTTP/2.0\r\nHost: a b\r\n\r\n", 505, kVersion, {kClose}, false},
        {"version before field names", "GET / HTTP/2.0\r\nX Y: v\r\n\r\n", 505, kVersion, {kClose}, false},
        {"missing Host before field names", "GET / HTTP/1.1\r\nX Y: v\r\n\r\n", 400, kMissingHost, {kClose}, false},
        {"missing Host before field values",
         "GET / HTTP/1.1\r\nX: a\x01"
         "b\r\n\r\n",
         400,
         kMissingHost,
         {kClose},
         false},
        {"malformed Host before field names",
         "GET / HTTP/1.1\r\nX Y: v\r\nHost: a b\r\n\r\n",
         400,
         "Bad Request: malformed Host header",
         {kClose},
         false},
        {"transfer coding before field names",
         "GET / HTTP/1.1\r\nX Y: v\r\nTransfer-Encoding: gzip\r\n" + kHost + "\r\n",
         501,
         "Not Implemented",
         {kClose},
         false},
        {"transfer coding before malformed Host",
         "GET / HTTP/1.1\r\nHost: a b\r\nTransfer-Encoding: gzip\r\n\r\n",
         501,
         "Not Implemented",
         {kClose},
         false},
        {"transfer coding before lengths",
         "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 3\r\nContent-Length: 4\r\nTransfer-Encoding: gzip\r\n\r\n",
         501,
         "Not Implemented",
         {kClose},
         false},
        {"two Hosts before transfer coding",
         "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\nTransfer-Encoding: gzip\r\n\r\n",
         400,
         "Bad Request",
         {kClose},
         false},
        {"field syntax before two Hosts",
         "GET / HTTP/1.1\r\nnocolon\r\nHost: a\r\nHost: b\r\n\r\n",
         400,
         "Bad Request",
         {kClose},
         false},
        {"field names before Expect",
         "GET / HTTP/1.1\r\nX Y: v\r\nExpect: foo\r\n" + kHost + "\r\n",
         400,
         "Bad Request: invalid header name",
         {kClose},
         false},
        {"field values before Expect",
         get11("X: a\x01"
               "b\r\nExpect: foo\r\n"),
         400,
         "Bad Request: invalid header value",
         {kClose},
         false},
        {"Trailer before Expect",
         post_chunked("Trailer: Content-Length\r\nExpect: foo\r\n", "0\r\n\r\n"),
         400,
         "Bad Request",
         {kClose},
         false},

        // What only we refuse is answered after all of Go's refusals; a folded
        // line is read as Go reads it, a continuation of the field before.
        {"folded Host read whole",
         "GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n",
         400,
         "Bad Request: malformed Host header",
         {kClose},
         false},
        {"folded Transfer-Encoding read whole",
         post_chunked(" \r\n", "0\r\n\r\n"),
         501,
         "Not Implemented",
         {kClose},
         false},
        {"missing Host before a folded line",
         "GET / HTTP/1.1\r\nX-A: a\r\n folded\r\n\r\n",
         400,
         kMissingHost,
         {kClose},
         false},
        {"folded first field line",
         "GET / HTTP/1.1\r\n folded\r\n" + kHost + "\r\n",
         400,
         "Bad Request",
         {kClose},
         false},
        {"field values before an empty name",
         get11(": v\r\nX: a\x01"
               "b\r\n"),
         400,
         "Bad Request: invalid header value",
         {kClose},
         false},
        {"malformed Host before an empty length",
         "GET / HTTP/1.1\r\nContent-Length: \r\nHost: a b\r\n\r\n",
         400,
         "Bad Request: malformed Host header",
         {kClose},
         false},
        {"missing Host before Transfer-Encoding with a length",
         "POST / HTTP/1.1\r\n" + kChunked + "Content-Length: 3\r\n\r\n0\r\n\r\n",
         400,
         kMissingHost,
         {kClose},
         false},
        {"version before Transfer-Encoding in HTTP/0.9",
         "POST / HTTP/0.9\r\n" + kChunked + "\r\n0\r\n\r\n",
         505,
         kVersion,
         {kClose},
         false},

        // Stricter than Go on purpose, as RFC 9112 allows.
        {"folded field", get11("X-A: a\r\n folded\r\n"), 400, "Bad Request", {kClose}, false},
        {"Transfer-Encoding with Content-Length",
         post_chunked("Content-Length: 3\r\n", "0\r\n\r\n"),
         400,
         "Bad Request",
         {kClose},
         false},
        {"HTTP/1.0 with Transfer-Encoding",
         "POST / HTTP/1.0\r\n" + kChunked + "\r\n0\r\n\r\n",
         400,
         "Bad Request",
         {kClose},
         false},
        {"empty Content-Length", get11("Content-Length: \r\n"), 400, "Bad Request", {kClose}, false},
        {"empty field name", get11(": v\r\n"), 400, "Bad Request: invalid header name", {kClose}, false},
    };
    // The table lives until the program ends, so callers may keep references to its rows.
    return all;
}

// Sets no status, so a request that reaches a route is expected to answer 200.
void ok(ResponseWriter& w, const Request&, const Params&) { w.write("ok"); }

// Routes like the site's; what no rule answers gets the router's own 404.
Router site_router() {
    Router r;
    // Registered for GET only; the router itself adds OPTIONS to the Allow field that the rows
    // expect. The paths are lower case and, apart from "/", have no slash at the end, which is
    // what makes "/API" and "/api/" redirect to "/api".
    for (const char* p : {"/", "/api", "/history", "/u/:id", "/u/:id/preview", "/res/*filepath"}) r.get(p, ok);
    return r;
}

// What one in-process run produced, either from the reader's refusal or from the router's answer.
// The fields are named after what a Case expects, and the test compares them one by one.
struct Outcome {
    int status = 0;
    // Stays empty when the router answered.
    std::string reason;
    platform::http::Headers fields;
    bool refused = false;  // answered by the reader itself
    // Left false on a refusal, since a refused request must end its connection.
    bool open = false;
};

// The reader and the router without a socket: the head, then a chunked body
// up to its end, then the route.
Outcome read_in_process(const Router& router, std::string_view bytes) {
    Outcome o;
    std::size_t scan = 0;
    // The whole request is at hand, so a single call has to find the end of the head, and 0 means
    // that it was not found.
    std::size_t end = platform::http::find_head_end(bytes, scan);
    // This cannot be an ASSERT, because the fatal checks of GoogleTest return without a value and
    // this function returns an Outcome.
    EXPECT_NE(end, 0u);
    Request req;
    HeadInfo info;
    // Only the head is handed over, cut off at `end`; a body or a second request behind it stays
    // out of the parser's sight. A result means refusal and carries the status and reason, no
    // result means the head was accepted.
    if (auto r = platform::http::parse_request_head(bytes.substr(0, end), req, info)) {
        o.status = r->status;
        o.reason = r->status_text;
        // No server is there to write the answer, so the field that goes with a refusal is set by
        // hand to meet the rows that expect kClose.
        o.fields.set("Connection", "close");
        o.refused = true;
        return o;
    }
    // A chunked body has framing lines of its own that can be refused even when the head was
    // accepted, so it must be read before routing. A body with a plain length is left unread here,
    // as its bytes have no syntax to check.
    if (info.framing.kind == platform::http::BodyFraming::Kind::chunked) {
        ChunkedDecoder body(1 << 20);
        std::size_t used = 0;
        // The rest is fed in one go, so any status other than done counts as a refusal, a body
        // that breaks off early included. How many bytes were used is not looked at, which lets
        // kNext follow the body without harm.
        if (body.feed(bytes.substr(end), nullptr, used) != ChunkedDecoder::Status::done) {
            o.status = 400;
            // The decoder gives only the detail, so the phrase is put in front. A bare LF thus
            // yields "Bad Request: chunked line ends with bare LF", the same text the socket run
            // finds in the status line.
            o.reason = "Bad Request: " + body.error();
            o.fields.set("Connection", "close");
            o.refused = true;
            return o;
        }
    }
    // Reached only when head and body were both accepted, so whatever comes now is the router's
    // answer.
    testsupport::ResponseRecorder w;
    router.serve(w, req);
    o.status = w.code();
    o.fields = w.sent_headers();
    // The decision was made from the request head alone. It is taken over only here, so that a
    // refusal in the chunked body cannot be reported as an open connection.
    o.open = info.keep_alive;
    return o;
}

TEST(RequestReading, InProcess) {
    const Router router = site_router();
    for (const auto& c : cases()) {
        // Adds the row's name to the failures below, as the checks themselves show only the values
        // that differ.
        SCOPED_TRACE(c.name);
        Outcome o = read_in_process(router, c.request);
        EXPECT_EQ(o.status, c.status);
        // An empty reason is not a demand for an empty one.
        if (!c.reason.empty()) {
            EXPECT_EQ(o.reason, c.reason);
        }
        for (const auto& f : c.fields) {
            // The Connection field of a served answer is the server's to write.
            if (f.name == "Connection" && !o.refused) continue;
            // The expected string is turned into an optional view so that both sides have the same
            // type. Without a value it becomes nullopt, which matches only a field that is absent.
            EXPECT_EQ(o.fields.get(f.name), f.value ? std::optional<std::string_view>(*f.value) : std::nullopt)
                << f.name;
        }
        // For refusals this asks that the row says false.
        EXPECT_EQ(o.open, c.stays_open);
    }
}

// Runs the same rows through a real server, which adds what the in-process run cannot show: the
// Connection field of served answers, the full status line, and whether the connection is closed.
TEST(RequestReading, OverASocket) {
    const Router router = site_router();
    // The router is declared before the server and so is destroyed after it, which keeps it alive
    // for as long as the server can call its handler.
    platform::http::Server server(router.handler());
    // Port 0 lets the system pick a free port, so runs side by side do not collide. The port
    // chosen is read back with port() for each client. A result from listen means that it failed.
    ASSERT_FALSE(server.listen("127.0.0.1", 0));
    server.start();
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        // Each row gets a connection of its own, because many rows end with a close and others
        // leave theirs open.
        testsupport::RawClient client(server.port());
        client.send(c.request);
        auto r = client.read_response();
        // Fatal, since the lines below read through `r`.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        if (!c.reason.empty()) {
            // 13 is the length of "HTTP/1.1 400 ": eight for the version, three for the code and
            // two blanks. What remains of "HTTP/1.1 400 Bad Request" is "Bad Request".
            EXPECT_EQ(r->status_line.substr(13), c.reason);
        }
        // Connection is compared here for served answers as well, unlike in the in-process run.
        for (const auto& f : c.fields) EXPECT_EQ(r->header(f.name), f.value) << f.name;
        if (c.stays_open) {
            // That a connection stays open can only be seen by waiting, so this takes 100 ms as
            // enough. The wait is paid for every such row, and a longer one slows the whole test.
            EXPECT_FALSE(client.closes_within(std::chrono::milliseconds(100)));
        } else {
            // Closed, and nothing sent behind the request answered.
            EXPECT_EQ(client.read_until_close(), "");
            // The empty text above says that no second answer came; this asks separately that the
            // close itself was seen.
            EXPECT_TRUE(client.saw_close());
        }
    }
    server.stop();
}

}  // namespace
