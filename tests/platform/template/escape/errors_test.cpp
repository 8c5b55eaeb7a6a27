// Pages whose markup leaves a value's context undecided: each kind of
// failure, worded and placed, before anything is written.
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>

#include "escape_test_util.h"

namespace {

using namespace platform::tmpl;
using esctest::L;
using esctest::M;
using esctest::S;

// Executes HTML pages whose markup cannot be given one definite context and checks the exact
// message and that nothing was written. The usual path is to parse into a Set, which succeeds, and
// then to execute, where the escaping runs first and reports the failure. Later tests use one Set
// several times, to show that a failure repeats unchanged and leaves the other templates usable,
// and that errors in the data are a different matter because output has begun by then. The last
// test runs the walk on a thread with a small stack.
struct ErrorCase {
    const char* kind;
    const char* text;
    const char* more;  // a second file, parsed as "t1"
    Value data;
    const char* want;
};

// Lines in the messages count from one and columns from zero, pointing inside the braces. In the
// first row the text before {{.X}} is 49 bytes long and the braces take two more, hence 1:51.
// Failures found while reading plain text name the template without a column. An if without an
// else is compared with an empty branch, so {{if .}}b=1{{end}} disagrees with the tag around it. A
// range body is also walked from the context it ends in, because a second item would start there.
const ErrorCase kErrorCases[] = {
    {"AmbigContext", "<a href=\"{{if .C}}/path/{{else}}/search?q={{end}}{{.X}}\">", nullptr,
     M({{"C", Value(true)}, {"X", S("v")}}),
     "html/template:t:1:51: {{.X}} appears in an ambiguous context within a URL"},
    {"AmbigContext", "<a href=\"{{range .}}?{{end}}{{.}}\">", nullptr, L({S("v")}),
     "html/template:t:1:30: {{.}} appears in an ambiguous context within a URL"},
    {"BadHTML", "<a title=x\"{{.}}>", nullptr, S("v"), "html/template:t: \"\\\"\" in unquoted attr: \"x\\\"\""},
    {"BadHTML", "<a b\"c={{.}}>", nullptr, S("v"), "html/template:t: \"\\\"\" in attribute name: \" b\\\"c=\""},
    {"BadHTML", "<a <b>{{.}}", nullptr, S("v"), "html/template:t: \"<\" in attribute name: \" <b>\""},
    {"BadHTML", "<a =b>{{.}}", nullptr, S("v"),
     "html/template:t: expected space, attr name, or end of tag, but got \"=b>\""},
    {"BadHTML", "<a href=x'y z>", nullptr, S("v"), "html/template:t: \"'\" in unquoted attr: \"x'y\""},
    {"BranchEnd", "{{if .}}<a href=\"{{end}}{{.}}", nullptr, S("v"),
     "html/template:t:1:5: {{if}} branches end in different contexts: {stateURL delimDoubleQuote urlPartNone "
     "jsCtxRegexp attrURL elementNone <nil>}, {stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone "
     "<nil>}"},
    {"BranchEnd", "<a {{if .}}b=1{{end}}>", nullptr, S("v"),
     "html/template:t:1:8: {{if}} branches end in different contexts: {stateAttr delimSpaceOrTagEnd urlPartNone "
     "jsCtxRegexp attrNone elementNone <nil>}, {stateTag delimNone urlPartNone jsCtxRegexp attrNone elementNone "
     "<nil>}"},
    {"BranchEnd", "{{with .}}<b>{{else}}<b{{end}}", nullptr, S("v"),
     "html/template:t:1:7: {{with}} branches end in different contexts: {stateText delimNone urlPartNone jsCtxRegexp "
     "attrNone elementNone <nil>}, {stateTag delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
    {"BranchEnd", "<p title={{if .}}\"x\"{{end}}>", nullptr, S("v"),
     "html/template:t:1:14: {{if}} branches end in different contexts: {stateTag delimNone urlPartNone jsCtxRegexp "
     "attrNone elementNone <nil>}, {stateBeforeValue delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
    {"EndContext", "<div title=\"no close quote>", nullptr, S("v"),
     "html/template:t: ends in a non-text context: {stateAttr delimDoubleQuote urlPartNone jsCtxRegexp attrNone "
     "elementNone <nil>}"},
    {"EndContext", "<script>foo();", nullptr, S("v"),
     "html/template:t: ends in a non-text context: {stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript "
     "<nil>}"},
    {"EndContext", "<!-- {{.}}", nullptr, S("v"),
     "html/template:t: ends in a non-text context: {stateHTMLCmt delimNone urlPartNone jsCtxRegexp attrNone "
     "elementNone <nil>}"},
    {"EndContext", "<a href=\"x{{.}}", nullptr, S("v"),
     "html/template:t: ends in a non-text context: {stateURL delimDoubleQuote urlPartPreQuery jsCtxRegexp attrURL "
     "elementNone <nil>}"},
    {"NoSuchTemplate", "<p>{{template \"nope\" .}}</p>", nullptr, S("v"),
     "html/template:t:1:14: no such template \"nope\""},
    {"OutputContext", "{{template \"x\" .}}", "{{define \"x\"}}{{template \"x\" .}}<a {{end}}", S("v"),
     "html/template:t1:1:14: cannot compute output context for template x"},
    {"PartialCharset", "<script>var pattern = /foo[{{.}}]/</script>", nullptr, S("v"),
     "html/template:t: unfinished JS regexp charset: \"foo[\""},
    {"PartialEscape", "<script>var x = \"\\{{.}}\"</script>", nullptr, S("v"),
     "html/template:t: unfinished escape sequence in JS string: \"\\\\\""},
    {"PartialEscape", "<script>var x = /\\{{.}}/</script>", nullptr, S("v"),
     "html/template:t: unfinished escape sequence in JS string: \"\\\\\""},
    {"PartialEscape", "<style>p { content: \"\\{{.}}\" }</style>", nullptr, S("v"),
     "html/template:t: unfinished escape sequence in CSS string: \"\\\\\""},
    {"RangeLoopReentry", "<script>var x = [{{range .}}'{{.}},{{end}}]</script>", nullptr, L({S("v")}),
     "html/template:t:1:25: on range loop re-entry: {{range}} branches end in different contexts: {stateJSSqStr "
     "delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}, {stateJS delimNone urlPartNone jsCtxRegexp "
     "attrNone elementScript <nil>}"},
    {"RangeLoopReentry", "{{range .}}<a {{end}}", nullptr, L({S("v")}),
     "html/template:t:1: on range loop re-entry: \"<\" in attribute name: \"<a \""},
    {"RangeLoopReentry", "{{range .}}<a href=\"{{if .}}{{break}}{{end}}x\">{{end}}", nullptr, L({S("v")}),
     "html/template:t:1:30: at range loop break: {{range}} branches end in different contexts: {stateText delimNone "
     "urlPartNone jsCtxRegexp attrNone elementNone <nil>}, {stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL "
     "elementNone <nil>}"},
    // A failure met at a loop's exits says so each time the loop's body is walked.
    {"RangeLoopBreak", "{{range $k, $v := .}}<img title={{$k}}{{break}} src=x>{{end}}", nullptr, M({{"a", S("1")}}),
     "html/template:t:1: at range loop break: at range loop break: \"<\" in unquoted attr: \"<img\""},
    {"RangeLoopBreak", "{{range .}}\n<img title={{.}}\n\n{{if .}}\n{{continue}}{{end}}{{break}} src=x>{{end}}", nullptr,
     L({S("v")}),
     "html/template:t:5: at range loop break: at range loop break: \"<\" in attribute name: \"\\n<img title=\""},
    // With two failures, a later misused escaper or missing template is the one reported.
    {"TwoFailures", "<a href=\"{{if .}}?{{end}}{{.}}\">x</a>{{. | html | print}}", nullptr, S("v"),
     "html/template:t:1:39: predefined escaper \"html\" disallowed in template"},
    {"TwoFailures", "<a href=\"{{if .}}?{{end}}{{.}}\">x</a>{{template \"nope\" .}}", nullptr, S("v"),
     "html/template:t:1:48: no such template \"nope\""},
    {"TwoFailures", "{{. | html | print}}{{. | urlquery | print}}", nullptr, S("v"),
     "html/template:t:1:22: predefined escaper \"urlquery\" disallowed in template"},
    {"TwoFailures", "<a href=\"{{if .}}?{{end}}{{.}}\">x</a>{{if .}}{{else}}{{. | html | print}}{{end}}", nullptr,
     S("v"), "html/template:t:1:27: {{.}} appears in an ambiguous context within a URL"},
    {"TwoFailures", "<a href=\"{{if .}}?{{end}}{{.}}\">x</a><a href=\"{{if .}}?{{end}}{{.}}\">", nullptr, S("v"),
     "html/template:t:1:27: {{.}} appears in an ambiguous context within a URL"},
    {"SlashAmbig", "<script>{{if .}}var x = 1{{end}}/-{{.}}/i.test(x)</script>", nullptr, S("v"),
     "html/template:t: '/' could start a division or regexp: \"/-\""},
    {"PredefinedEscaper", "<div class={{. | html}}>Hello<div>", nullptr, S("v"),
     "html/template:t:1:13: predefined escaper \"html\" disallowed in template"},
    {"PredefinedEscaper", "{{. | html | print}}", nullptr, S("v"),
     "html/template:t:1:2: predefined escaper \"html\" disallowed in template"},
    {"PredefinedEscaper", "<a href=\"{{. | urlquery | html}}\">", nullptr, S("v"),
     "html/template:t:1:11: predefined escaper \"urlquery\" disallowed in template"},
    {"JSTemplate", "<script>var a = `{{.}}`</script>", nullptr, S("v"),
     "html/template:t:1:19: {{.}} appears in a JS template literal"},
    {"ErrorInOtherTemplate", "<p>{{template \"x\" .}}</p>",
     "{{define \"x\"}}\n\n<a href=\"{{if .}}?{{end}}{{.}}\">{{end}}", S("v"),
     "html/template:t1:3:27: {{.}} appears in an ambiguous context within a URL"},
    {"ErrorInDerivedCopy", "<a href=\"{{template \"x\" .}}\">", "{{define \"x\"}}{{if .}}?{{end}}{{.}}{{end}}", S("v"),
     "html/template:t1:1:32: {{.}} appears in an ambiguous context within a URL"},
};

// Several rows need a second file. There the place named is the one in "t1", even when the fault
// shows only because "t" calls the template from inside an href, as in ErrorInDerivedCopy. In the
// OutputContext row the template calls itself and then leaves a tag open, so the context after the
// call cannot be settled.
TEST(EscapeErrors, EachKindIsReportedWithItsPlace) {
    for (const auto& c : kErrorCases) {
        // A new set for each row keeps the templates of earlier rows, which reuse the names "t"
        // and "t1", out of this one.
        Set set(Mode::Html);
        // Parsing has to succeed even for a page with a fault or a call to an undefined template,
        // because both are found at execution.
        ASSERT_FALSE(set.parse("t", c.text)) << c.text;
        if (c.more) {
            // Parsed after "t", so a page may call a template that is defined later.
            ASSERT_FALSE(set.parse("t1", c.more)) << c.more;
        }
        StringWriter w;
        Error err = set.execute(w, "t", c.data);
        EXPECT_EQ(err.message(), c.want) << c.kind << ": " << c.text;
        // Rows such as "<p>{{template "nope" .}}</p>" have plain text before the fault. An empty
        // writer shows that the whole page is checked before its first byte goes out.
        EXPECT_EQ(w.out, "") << c.kind << ": " << c.text;
    }
}

// Escaping changes what later executions of a set work with, so a failure must not leave a
// half-escaped page that renders the second time.
TEST(EscapeErrors, AFailedPageFailsTheSameWayEveryTime) {
    Set set(Mode::Html);
    ASSERT_FALSE(set.parse("t", R"(<a href="{{if .}}?{{end}}{{.}}">)"));
    // The column is 9 for <a href=", 8 for the if, 1 for "?", 7 for the end and 2 for the braces:
    // 27.
    const std::string want = "html/template:t:1:27: {{.}} appears in an ambiguous context within a URL";
    for (int i = 0; i < 3; ++i) {
        StringWriter w;
        // The set is the same in each round and only the writer is new, so rounds two and three
        // meet whatever the first one left behind.
        EXPECT_EQ(set.execute(w, "t", S("x")).message(), want);
        EXPECT_EQ(w.out, "");
    }
}

// Checks that a failing page does not spoil a template it shares with others.
TEST(EscapeErrors, OtherPagesStillRender) {
    Set set(Mode::Html);
    // The call to "part" comes before the fault, so "part" has been walked on behalf of this page
    // by the time the page fails.
    ASSERT_FALSE(set.parse("bad", R"(<p>{{template "part" .}}<a href="{{if .}}?{{end}}{{.}}">)"));
    ASSERT_FALSE(set.parse("good", R"(<p title="{{.}}">{{template "part" .}}</p>)"));
    ASSERT_FALSE(set.parse("part", R"(<b>{{.}}</b>)"));
    // The 20 characters are "ERROR " and "html/template:", 6 and 14; the exact message is checked
    // elsewhere. This page has to be rendered first, or the two checks below would prove nothing.
    EXPECT_EQ(esctest::render(set, S("<x>"), "bad").substr(0, 20), "ERROR html/template:");
    EXPECT_EQ(esctest::render(set, S("<x>"), "good"), "<p title=\"&lt;x&gt;\"><b>&lt;x&gt;</b></p>");
    // Rendered as a page of its own, "part" must still be escaped once, not twice, after being
    // used by the two pages above.
    EXPECT_EQ(esctest::render(set, S("<x>"), "part"), "<b>&lt;x&gt;</b>");
}

// A value that cannot be printed ends the page partway, as without
// escaping; the escaping itself stays valid for the next execution.
TEST(EscapeErrors, ExecutionErrorsAfterEscaping) {
    Set set(Mode::Html);
    // {{.A}} prints whatever A is, but {{.A.B}} needs A to have fields, so the data decides
    // whether the page fails.
    ASSERT_FALSE(set.parse("t", R"(<a title="{{.A}}">{{.A.B}}</a>)"));
    StringWriter w;
    Error err = set.execute(w, "t", M({{"A", S("<v>")}}));
    // Unlike a context failure, this one comes after writing has begun: the start tag and the
    // escaped title are out before .A.B is evaluated on a string.
    EXPECT_EQ(w.out, "<a title=\"&lt;v&gt;\">");
    EXPECT_NE(err.message().find("can't evaluate field B"), std::string::npos) << err.message();
    // The same set is used again, now with A as a map. The title prints the map as map[B:&] and
    // escapes its ampersand, and the body reaches B.
    EXPECT_EQ(esctest::render(set, M({{"A", M({{"B", S("&")}})}})), "<a title=\"map[B:&amp;]\">&amp;</a>");
}

// Runs fn on a new thread whose stack has the given size and waits for it to finish. The function
// returns void because the ASSERT macros need that.
void on_small_stack(std::size_t bytes, std::function<void()> fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t t;
    // A lambda without captures converts to the plain function pointer pthread_create takes, so fn
    // travels through the void pointer instead.
    auto run = [](void* p) -> void* {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&t, &attr, run, &fn), 0);
    // The thread holds the address of fn, which lives in this frame, and fn may refer to the
    // caller's locals. Returning before the thread ends would leave it with dangling references.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

// A chain of templates each calling the next, deeper than a request
// thread's stack allows to walk: a clear failure, not a crash.
TEST(EscapeErrors, TooDeepCallChainsFailCleanly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr std::size_t kStack = 8 * 1024 * 1024;  // sanitizers have larger frames
#else
    // Divided among 5000 levels this leaves about 104 bytes for each, too little for a walk that
    // recurses once per template. The larger stack for sanitizers gives about 1677.
    constexpr std::size_t kStack = 512 * 1024;
#endif
    constexpr int kDepth = 5000;
    std::string text;
    // a0 calls a1 and so on up to a4999, which calls a5000. The definitions stand side by side, so
    // parsing them does not nest; the depth appears when the calls are followed.
    for (int i = 0; i < kDepth; ++i)
        text += "{{define \"a" + std::to_string(i) + "\"}}<b>{{template \"a" + std::to_string(i + 1) + "\" .}}{{end}}";
    // The last template has to exist, or the page could fail for a missing template instead of for
    // its depth. The closing call is the body of "t" and starts the chain.
    text += "{{define \"a" + std::to_string(kDepth) + "\"}}{{.}}{{end}}{{template \"a0\" .}}";
    // The set is created, parsed and executed inside the lambda, so the walk happens on the small
    // stack. A failed ASSERT in here leaves the lambda and not the test.
    on_small_stack(kStack, [&] {
        Set set(Mode::Html);
        ASSERT_FALSE(set.parse("t", text));
        StringWriter w;
        Error err = set.execute(w, "t", S("x"));
        // The rest of the message is left open, so the test does not depend on how far down the
        // chain the walk gave up.
        EXPECT_NE(err.message().find("templates nested too deeply to escape"), std::string::npos) << err.message();
        EXPECT_EQ(w.out, "");
    });
}

}  // namespace
