/*
 * Checks a route tree: which pattern a path matches and with what parameters, which patterns are
 * refused, and which corrected path is proposed for a near miss. The Tree helper registers
 * patterns whose handlers note their own pattern, then runs the matched handler to turn the result
 * into text such as "/u/:id id=x". Tests of refusals and corrections also call the route tree
 * itself. Each test builds its own tree, as patterns once added stay in it.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/router/route_tree.h"

namespace {

using platform::http::Request;
using platform::http::ResponseWriter;
using platform::router::Handle;
using platform::router::Params;
using platform::router::RouteTree;

// The name is copied into the handler, but `ran` is kept as a pointer, so the string must outlive
// the handler.
Handle named(std::string name, std::string* ran) {
    return [name, ran](ResponseWriter&, const Request&, const Params&) { *ran = name; };
}

// Which pattern matched `path`, with its parameters: "pattern k=v ...", or "-".
class Tree {
public:
    // The handlers hold the address of this object's `ran`. A copied Tree would have handlers that
    // still write into the original, so a Tree should stay where it was built.
    explicit Tree(std::initializer_list<const char*> patterns) {
        for (const char* p : patterns) tree.add(p, named(p, &ran));
    }
    std::string match(std::string_view path) const {
        Params ps;
        const Handle* h = tree.match(path, ps);
        // Returns before `ran` is read, as it may still hold the pattern of an earlier match.
        if (!h) return "-";
        // A handler cannot be called without a writer, but those made by named() ignore it, so
        // this one only fills in the interface.
        struct NoWriter : ResponseWriter {
            platform::http::Headers hs;
            platform::http::Headers& header() override { return hs; }
            void write_header(int) override {}
            bool write(std::string_view) override { return true; }
            bool send_file(int, std::uint64_t, std::uint64_t) override { return true; }
            bool flush() override { return true; }
            bool header_written() const override { return false; }
            int status() const override { return 0; }
        } w;
        (*h)(w, Request{}, ps);
        std::string out = ran;
        for (const auto& p : ps.list()) out += " " + p.key + "=" + p.value;
        return out;
    }
    RouteTree tree;
    // Mutable because match() is const, yet the handler it calls writes here.
    mutable std::string ran;
};

TEST(RouteTree, Matching) {
    // The patterns overlap on purpose. "/u/new/preview" first follows "new", finds nothing below
    // it and goes back to ":id" with id=new. A catch-all value keeps its leading slash, so "/res/"
    // gives "/", and "/files" without that slash does not match. An empty parameter is accepted in
    // "/u//preview" but not at the end, in "/u/".
    Tree t{"/",      "/res/*filepath", "/res",         "/u/:id",        "/u/:id/preview",
           "/u/new", "/a/:x/:y",       "/files/*rest", "/files/static", "/api/"};
    struct {
        const char* path;
        const char* want;
    } cases[] = {
        {"/", "/"},
        {"/res", "/res"},
        {"/res/", "/res/*filepath filepath=/"},
        {"/res/a/b/", "/res/*filepath filepath=/a/b/"},
        {"/u/x", "/u/:id id=x"},
        {"/u/x/preview", "/u/:id/preview id=x"},
        {"/u/x/other", "-"},
        // A static segment wins, and the parameter is tried when its branch ends.
        {"/u/new", "/u/new"},
        {"/u/new/preview", "/u/:id/preview id=new"},
        {"/u//preview", "/u/:id/preview id="},
        {"/u/", "-"},
        {"/a/1/2", "/a/:x/:y x=1 y=2"},
        {"/files/static", "/files/static"},
        {"/files/static/x", "/files/*rest rest=/static/x"},
        {"/files", "-"},
        {"/api/", "/api/"},
        {"/api", "-"},
        {"/U/x", "-"},
        {"", "-"},
        {"u/x", "-"},
        {"*", "-"},
    };
    for (const auto& c : cases) EXPECT_EQ(t.match(c.path), c.want) << "path: " << c.path;
}

TEST(RouteTree, RefusesInvalidAndConflictingPatterns) {
    struct {
        std::vector<const char*> existing;
        const char* pattern;
        const char* message_part;
    } cases[] = {
        {{}, "", "must begin with '/'"},
        {{}, "api", "must begin with '/'"},
        {{}, "/u/:", "needs a name"},
        {{}, "/res/*", "needs a name"},
        {{}, "/res/*path/x", "must be the last segment"},
        {{}, "/u/:a:b", "only one wildcard per segment"},
        {{}, "/u/:a*b", "only one wildcard per segment"},
        {{"/u/:id"}, "/u/:name/preview", "conflicts with ':id' of \"/u/:id\""},
        {{"/res/*filepath"}, "/res/*other", "conflicts with '*filepath'"},
        {{"/api"}, "/api", "already registered"},
        {{"/u/:id"}, "/u/:id", "already registered"},
    };
    // A fresh tree for each row, so that only the patterns listed under `existing` can cause a
    // conflict.
    for (const auto& c : cases) {
        RouteTree t;
        for (const char* p : c.existing) t.add(p, [](auto&, auto&, auto&) {});
        try {
            t.add(c.pattern, [](auto&, auto&, auto&) {});
            // Without this an accepted pattern would pass unnoticed, since the checks stand in the
            // catch block.
            ADD_FAILURE() << "accepted " << c.pattern;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
            // The message must also quote the refused pattern, so that one bad route among many
            // can be found.
            EXPECT_NE(std::string(e.what()).find(c.pattern), std::string::npos) << e.what();
        }
    }
}

TEST(RouteTree, RefusedPatternLeavesTreeUnchanged) {
    Tree t{"/u/:id"};
    // The pattern is fine up to "*b" and is refused for the "/c" behind it, so a tree that
    // inserted segments while checking would already hold "/x/:a".
    EXPECT_THROW(t.tree.add("/x/:a/*b/c", [](auto&, auto&, auto&) {}), std::invalid_argument);
    // Had "/x/:a" been left behind, ":other" would now conflict.
    EXPECT_NO_THROW(t.tree.add("/x/:other", [](auto&, auto&, auto&) {}));
    EXPECT_EQ(t.match("/x/1/b/c"), "-");
}

TEST(RouteTree, CharactersOtherThanLeadingWildcardsAreLiteral) {
    // A colon or star makes a wildcard only at the start of a segment. Were the star in "/x*y"
    // special, "/xzy" might match.
    Tree t{"/a:b/c*d", "/x*y"};
    EXPECT_EQ(t.match("/a:b/c*d"), "/a:b/c*d");
    EXPECT_EQ(t.match("/x*y"), "/x*y");
    EXPECT_EQ(t.match("/xzy"), "-");
}

TEST(RouteTree, TrailingSlashFix) {
    // The fix adds or removes one final slash and proposes the result only if it matches. "/u"
    // gets none, because "/u/" would leave the parameter empty.
    Tree t{"/", "/api", "/dir/", "/res/*filepath", "/u/:id"};
    struct {
        const char* path;
        const char* want;  // "" for none
    } cases[] = {
        {"/api/", "/api"}, {"/dir", "/dir/"}, {"/res", "/res/"}, {"/u/x/", "/u/x"},
        {"//", "/"},       {"/u", ""},        {"/nothing/", ""}, {"", "/"},
    };
    // No proposal is turned into "", which is how the table writes it.
    for (const auto& c : cases) EXPECT_EQ(t.tree.trailing_slash_fix(c.path).value_or(""), c.want) << c.path;
}

TEST(RouteTree, CaseInsensitiveLookupSpellsStaticSegmentsAsRegistered) {
    // "/api" and "/API/v2" differ in the case of their first segment, so a lookup of "/api/V2"
    // must go on to the second spelling after the first leads nowhere. Parameter and catch-all
    // values keep the case of the request, as in "/u/MixedCase/preview".
    Tree t{"/api", "/API/v2", "/Docs/", "/u/:id/preview", "/res/*filepath", "/u/new"};
    // With fix_slash the lookup may also change the final slash: "/docs" finds "/Docs/" only when
    // it is true.
    struct {
        const char* path;
        bool fix_slash;
        const char* want;  // "" for none
    } cases[] = {
        {"/API", false, "/api"},
        {"/api/V2", false, "/API/v2"},
        {"/docs", false, ""},
        {"/docs", true, "/Docs/"},
        {"/API/", true, "/api"},
        {"/U/MixedCase/PREVIEW", false, "/u/MixedCase/preview"},
        {"/RES/Some/File.TXT", false, "/res/Some/File.TXT"},
        // "/u/NEW" spelled as registered, and with a branch that fails the
        // parameter is tried instead.
        {"/U/NEW", false, "/u/new"},
        {"/U/NEW/Preview", false, "/u/NEW/preview"},
        {"/nothing", true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(t.tree.find_case_insensitive(c.path, c.fix_slash).value_or(""), c.want) << c.path;
}

TEST(Params, ByNameGivesFirstPairOrEmpty) {
    Params ps;
    ps.push("id", "1");
    ps.push("name", "x");
    ps.push("id", "2");
    EXPECT_EQ(ps.by_name("id"), "1");
    EXPECT_EQ(ps.by_name("name"), "x");
    EXPECT_EQ(ps.by_name("missing"), "");
    // Repeated names are kept in the order they were pushed, so the second "id" can be reached
    // through list() but not by name.
    ASSERT_EQ(ps.list().size(), 3u);
    EXPECT_EQ(ps.list()[2].value, "2");
}

}  // namespace
