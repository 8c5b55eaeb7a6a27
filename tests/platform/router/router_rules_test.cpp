// The near-miss rules on routers other than the system's table: other
// methods, the allowed list, the switches, the defaults.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/router/router.h"
#include "request_for.h"
#include "support/response_recorder.h"

namespace {

using platform::http::Request;
using platform::http::ResponseWriter;
using platform::router::Params;
using platform::router::Router;
using routertest::request_for;
using testsupport::ResponseRecorder;

void ok(ResponseWriter& w, const Request&, const Params&) { w.write("ok"); }

// Each call gets a fresh recorder and hands it back by value, so no status, header or body carries
// over between requests. The router is taken as const: routes and switches are set by the test
// itself, between calls.
ResponseRecorder serve(const Router& router, const char* method, const char* target) {
    ResponseRecorder w;
    router.serve(w, request_for(method, target));
    return w;
}

TEST(RouterRules, RedirectOfOtherMethodsIs307WithoutBody) {
    Router r;
    r.handle("POST", "/form", ok);
    r.handle("PUT", "/Item/:id", ok);

    // "/form/" has no route but "/form" has, so only the slash goes and the query stays:
    // "/form/?x=1" becomes "/form?x=1". Status 307 makes a client repeat the same method and body,
    // where after a 301 it may turn a POST into a GET.
    auto post = serve(r, "POST", "/form/?x=1");
    EXPECT_EQ(post.code(), 307);
    EXPECT_EQ(post.sent_headers().value("Location"), "/form?x=1");
    EXPECT_FALSE(post.sent_headers().has("Content-Type"));
    EXPECT_EQ(post.body(), "");

    // "/item/Ab" fits "/Item/:id" only when case is ignored. The fixed part takes the spelling of
    // the route, while the parameter value keeps the case of the request, since "Ab" and "ab" may
    // be different items.
    auto put = serve(r, "PUT", "/item/Ab");
    EXPECT_EQ(put.code(), 307);
    EXPECT_EQ(put.sent_headers().value("Location"), "/Item/Ab");
}

TEST(RouterRules, HeadRedirectIsLabelledButHasNoBody) {
    Router r;
    r.handle("HEAD", "/a", ok);
    auto w = serve(r, "HEAD", "/a/");
    EXPECT_EQ(w.code(), 307);
    // A HEAD answer describes what a GET would have sent, so the type is set although nothing is
    // written. The POST redirect above has neither.
    EXPECT_EQ(w.sent_headers().value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(w.body(), "");
}

// The list comes out sorted, whatever the order of registration: PUT is added before GET here, yet
// the answer is "GET, PUT, OPTIONS". OPTIONS is put last and appears once, even where it has a
// route of its own. An empty string means that no other method routes the path.
TEST(RouterRules, AllowedListLeavesOutOwnMethodAndOptions) {
    Router r;
    r.handle("PUT", "/x", ok);
    r.handle("GET", "/x", ok);
    r.handle("OPTIONS", "/x", ok);
    r.handle("DELETE", "/y", ok);
    struct {
        const char* path;
        const char* method;
        const char* allow;
    } cases[] = {
        {"/x", "POST", "GET, PUT, OPTIONS"},
        {"/x", "PUT", "GET, OPTIONS"},
        {"/x", "OPTIONS", "GET, PUT, OPTIONS"},
        {"/y", "GET", "DELETE, OPTIONS"},
        {"/z", "GET", ""},
        // The server as a whole: every method with routes, the asker's own too.
        {"*", "GET", "DELETE, GET, PUT, OPTIONS"},
    };
    for (const auto& c : cases) EXPECT_EQ(r.allowed(c.path, c.method), c.allow) << c.method << " " << c.path;
}

TEST(RouterRules, RegisteredOptionsRouteWinsOverAutomaticAnswer) {
    Router r;
    r.get("/x", ok);
    r.handle("OPTIONS", "/x", [](ResponseWriter& w, const Request&, const Params&) { w.write("own"); });
    EXPECT_EQ(serve(r, "OPTIONS", "/x").body(), "own");
    // Another path GET routes still gets the automatic answer.
    r.get("/y", ok);
    // OPTIONS has routes by now, but none for "/y", so having a route elsewhere must not turn the
    // automatic answer off.
    auto w = serve(r, "OPTIONS", "/y");
    EXPECT_EQ(w.code(), 200);
    EXPECT_EQ(w.sent_headers().value("Allow"), "GET, OPTIONS");
}

TEST(RouterRules, SwitchedOffRulesFallThroughToNotFound) {
    Router r;
    r.get("/api", ok);
    // A new router has these four rules on; the other tests here get their redirects, 405s and
    // OPTIONS answers without setting them. The steps below switch some back on, one by one, so
    // their order matters.
    r.redirect_trailing_slash = false;
    r.redirect_fixed_path = false;
    r.handle_method_not_allowed = false;
    r.handle_options = false;
    // "/api/" would need the trailing-slash rule and "/API" the fixed-path rule.
    for (const char* t : {"/api/", "/API"}) EXPECT_EQ(serve(r, "GET", t).code(), 404) << t;
    EXPECT_EQ(serve(r, "POST", "/api").code(), 404);
    EXPECT_EQ(serve(r, "OPTIONS", "/api").code(), 404);

    // Without OPTIONS answers an OPTIONS request is just another method.
    r.handle_method_not_allowed = true;
    EXPECT_EQ(serve(r, "OPTIONS", "/api").code(), 405);

    // The fixed-path lookup adds or removes a slash only with the trailing-slash rule on.
    r.redirect_fixed_path = true;
    // "/API" differs from the route in case alone, so the fixed-path rule is enough. "/API/" also
    // has to lose its slash, and that rule is still off, hence the 404.
    EXPECT_EQ(serve(r, "GET", "/API").sent_headers().value("Location"), "/api");
    EXPECT_EQ(serve(r, "GET", "/API/").code(), 404);
}

TEST(RouterRules, DefaultNotFound) {
    Router r;
    auto w = serve(r, "GET", "/anything");
    EXPECT_EQ(w.code(), 404);
    EXPECT_EQ(w.sent_headers().value("Content-Type"), "text/plain; charset=utf-8");
    // "nosniff" tells browsers to keep to the declared plain text and not guess a type from the
    // body.
    EXPECT_EQ(w.sent_headers().value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(w.body(), "404 page not found\n");
}

TEST(RouterRules, RefusedPatternDoesNotGiveTheMethodRoutes) {
    Router r;
    r.get("/x", ok);
    // "*a" takes the rest of the path, so a segment after it could not be matched. The refusal
    // must leave the router as it was, with no empty entry for POST.
    EXPECT_THROW(r.handle("POST", "/x/*a/b", ok), std::invalid_argument);
    // POST still has no routes, so it is not redirected and does not appear in "Allow".
    EXPECT_EQ(r.allowed("*", "GET"), "GET, OPTIONS");
    // This is not a 405 either: GET routes "/x", not "/x/", so no other method serves the path as
    // asked.
    EXPECT_EQ(serve(r, "POST", "/x/").code(), 404);
}

TEST(RouterRules, HandlerServesThroughTheRouter) {
    Router r;
    r.get("/u/:id", [](ResponseWriter& w, const Request&, const Params& ps) { w.write(ps.by_name("id")); });
    platform::http::Handler h = r.handler();
    ResponseRecorder w;
    h(w, request_for("GET", "/u/x%2Fy"));
    EXPECT_EQ(w.code(), 404);  // "/u/x/y": the decoded slash separates segments
    ResponseRecorder w2;
    // "%3F" is decoded after the query has been split off, so the question mark becomes part of
    // the parameter and does not start a query.
    h(w2, request_for("GET", "/u/x%3Fy"));
    EXPECT_EQ(w2.body(), "x?y");
}

// Many threads serving one router at once (run under ThreadSanitizer too).
TEST(RouterRules, ConcurrentServing) {
    // Routes are all registered before the first thread starts; the threads only read the router.
    Router r;
    r.get("/u/:id", [](ResponseWriter& w, const Request&, const Params& ps) { w.write(ps.by_name("id")); });
    r.get("/api", ok);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Ids differ between threads because i stays below 10000: thread 1 uses 10000 to
                // 11999. A parameter leaking from another request would therefore show up as a
                // wrong body.
                std::string id = std::to_string(t * 10000 + i);
                if (serve(r, "GET", ("/u/" + id).c_str()).body() != id) ++wrong;
                if (serve(r, "GET", "/API/").sent_headers().value("Location") != "/api") ++wrong;
                if (serve(r, "POST", "/api").code() != 405) ++wrong;
            }
        });
    }
    // The threads hold references to the router and the counter, so they must end before either
    // goes out of scope and before the count is read.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
