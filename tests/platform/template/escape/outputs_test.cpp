// Pages executed with escaping: what each context makes of hostile and of
// safe values.
#include <gtest/gtest.h>

#include "escape_test_util.h"

namespace {

using namespace platform::tmpl;
using esctest::L;
using esctest::M;
using esctest::render;
using esctest::S;
using esctest::Safe;

// One row: rendering `text` with `data`, plus `more` when it is set, must give exactly `want`. A
// row that expects a failure would also fit, since `render` reports an error as text starting with
// "ERROR".
struct OutputCase {
    // As a plain C string the template source cannot hold a NUL byte; rows that need one put it
    // into `data` through `SV`.
    const char* text;
    Value data;
    // A view of a string literal, which lives as long as the program, so the tables own no
    // expected text.
    std::string_view want;
    const char* more = nullptr;  // a second file, parsed as "t1"
};

// Takes the length from the array, so embedded NULs survive: `SV("x\x00y\xffz")` is 5 bytes, while
// a view built from the bare pointer would stop after "x". The argument must be a literal, because
// `sizeof` of a pointer would give the pointer's size.
#define SV(lit) std::string_view(lit, sizeof(lit) - 1)

// In element text only `Content::HTML` is written as it stands; a value typed `Content::JS` is
// escaped like a plain string. `title` and `textarea` hold no tags, so there even typed HTML has
// its `<` escaped, while references it already contains stay single: "a &amp; <b>" gives "a &amp;
// &lt;b&gt;", not "&amp;amp;". NUL becomes U+FFFD, but the lone byte ff passes through. The
// template's own text is corrected too: the `<` in "a < b" and in "<2" opens no tag and is
// escaped, whereas "<!doctype x>" is kept.
const OutputCase kElementText[] = {
    {"{{.}}", S("<script>alert(\"x&y\")</script> '"), "&lt;script&gt;alert(&#34;x&amp;y&#34;)&lt;/script&gt; &#39;"},
    {"{{.}}", S(SV("nul\x00 bad\xff line\xe2\x80\xa8")), "nul\xef\xbf\xbd bad\xff line\xe2\x80\xa8"},
    {"Hello, {{.}}!", Safe(Content::HTML, "<b>World</b>"), "Hello, <b>World</b>!"},
    {"{{.}}", Safe(Content::JS, "<i>js</i>"), "&lt;i&gt;js&lt;/i&gt;"},
    {"{{.}}", Value::nil(), ""},
    {"{{.}}", Value(-7), "-7"},
    {"{{.}}", L({S("<a>"), Value(1)}), "[&lt;a&gt; 1]"},
    {"<title>{{.}}</title>", S("<script>alert(\"x&y\")</script> '"),
     "<title>&lt;script&gt;alert(&#34;x&amp;y&#34;)&lt;/script&gt; &#39;</title>"},
    {"<textarea>{{.}}</textarea>", Safe(Content::HTML, "<b>x</b> &amp; </textarea>"),
     "<textarea>&lt;b&gt;x&lt;/b&gt; &amp; &lt;/textarea&gt;</textarea>"},
    {"<title>{{.}}</title>", Safe(Content::HTML, "a &amp; <b>"), "<title>a &amp; &lt;b&gt;</title>"},
    {"a < b {{.}}", S("c"), "a &lt; b c"},
    {"<p>1 <2 and <!doctype x> {{.}}</p>", S("<"), "<p>1 &lt;2 and <!doctype x> &lt;</p>"},
};

// The delimiter decides how much is escaped. Without quotes a space, tab, `=` or backquote could
// end or change the value, so each becomes a reference, as in "a&#32;b"; between quotes they stay.
// Typed HTML loses its tags and comments here but keeps its references. A name taken from data is
// lowercased, and one that would start a script or a URL, or that holds a space, turns into
// `ZgotmplZ`. Fixed names are classed by their parts: `data-href` and `xlink:href` are filtered as
// URLs, `my-href` is not, and `ONMOUSEOVER` is script whatever its case.
const OutputCase kAttributes[] = {
    {"<a title=\"{{.}}\">", S("<script>alert(\"x&y\")</script> '"),
     "<a title=\"&lt;script&gt;alert(&#34;x&amp;y&#34;)&lt;/script&gt; &#39;\">"},
    {"<a title='{{.}}'>", S("<script>alert(\"x&y\")</script> '"),
     "<a title='&lt;script&gt;alert(&#34;x&amp;y&#34;)&lt;/script&gt; &#39;'>"},
    {"<a title={{.}}>", S("a b\tc=d`e\"f'g<h>"), "<a title=a&#32;b&#9;c&#61;d&#96;e&#34;f&#39;g&lt;h&gt;>"},
    {"<a title={{.}}>", S(SV("x\x00y\xffz")), "<a title=x&#xfffd;y&#xfffd;z>"},
    // Noncharacters of the BMP's last rows are written as references there.
    {"<a title={{.}}>", S("\uFDCF\uFDD0\uFDEF\uFFF0\uFFFD\uFFFF\U0001FFFE"),
     "<a title=\uFDCF&#xfdd0;&#xfdef;&#xfff0;&#xfffd;&#xffff;\U0001FFFE>"},
    {"<a title={{.}}>", Safe(Content::HTML, "<b>\uFDD0 \uFFFD</b>"), "<a title=&#xfdd0;&#32;&#xfffd;>"},
    {"<a title=\"{{.}}\">", S("\uFDD0\uFFFF"), "<a title=\"\uFDD0\uFFFF\">"},
    {"<a title=\"{{.}}\">", Safe(Content::HTML, "<b title=\"t\">bold</b> &amp; <!-- c -->x"),
     "<a title=\"bold &amp; x\">"},
    {"<a title={{.}}>", Safe(Content::HTML, "<i>a b</i>"), "<a title=a&#32;b>"},
    {"<a {{.}}=\"x\">", S("Title"), "<a title=\"x\">"},
    {"<a {{.}}=\"x\">", S("onclick"), "<a ZgotmplZ=\"x\">"},
    {"<a {{.}}=\"x\">", S("href"), "<a ZgotmplZ=\"x\">"},
    {"<a {{.}}=\"x\">", S("a b"), "<a ZgotmplZ=\"x\">"},
    {"<a {{.}}>", Safe(Content::HTMLAttr, "checked data-x=\"1\""), "<a checked data-x=\"1\">"},
    {"<input {{if .}}checked{{end}} value=\"{{.}}\">", S("on"), "<input checked value=\"on\">"},
    {"<a title=\"{{.}}\" {{.}}>", S("x"), "<a title=\"x\" x>"},
    {"<a data-href=\"{{.}}\" xlink:href=\"{{.}}\" my-href=\"{{.}}\">", S("javascript:x"),
     "<a data-href=\"#ZgotmplZ\" xlink:href=\"#ZgotmplZ\" my-href=\"javascript:x\">"},
    {"<a xmlns:svg=\"{{.}}\" srcdoc=\"{{.}}\" imgsrc=\"{{.}}\">", S("javascript:x"),
     "<a xmlns:svg=\"#ZgotmplZ\" srcdoc=\"javascript:x\" imgsrc=\"#ZgotmplZ\">"},
    {"<a data-onclick=\"{{.}}\" ONMOUSEOVER=\"{{.}}\">", S("x"),
     "<a data-onclick=\"&#34;x&#34;\" ONMOUSEOVER=\"&#34;x&#34;\">"},
};

// At the start of a URL the scheme is checked: http and mailto pass, while javascript and tel are
// replaced by `#ZgotmplZ`. A colon after a slash, as in "/a:b", is no scheme. `Content::URL` skips
// that check but is still normalized, hence `%28%29` for the parentheses. Normalizing keeps a
// valid `%41` and turns "%zz" into "%25zz". After `?` or `#` a plain value is one component, so
// its "/" becomes `%2f`. In `srcset` each comma-separated entry is judged alone, and a typed URL
// has its comma encoded so that it cannot split into two entries.
const OutputCase kUrls[] = {
    {"<a href=\"{{.}}\">", S("javascript:alert(1)"), "<a href=\"#ZgotmplZ\">"},
    {"<a href=\"{{.}}\">", S(" JavaScript:alert(1)"), "<a href=\"#ZgotmplZ\">"},
    {"<a href=\"{{.}}\">", S("http://example.com/a b?q=<x>&r=1#f"),
     "<a href=\"http://example.com/a%20b?q=%3cx%3e&amp;r=1#f\">"},
    {"<a href=\"{{.}}\">", S("mailto:a@b.c"), "<a href=\"mailto:a@b.c\">"},
    {"<a href=\"{{.}}\">", S("/a:b"), "<a href=\"/a:b\">"},
    {"<a href=\"{{.}}\">", S("tel:123"), "<a href=\"#ZgotmplZ\">"},
    {"<a href=\"{{.}}\">", Safe(Content::URL, "javascript:void(0)"), "<a href=\"javascript:void%280%29\">"},
    {"<a href=\"{{.}}\">", S("a%41%zz\xc3\xa9"), "<a href=\"a%41%25zz%c3%a9\">"},
    {"<a href=\"/search?q={{.}}\">{{.}}</a>", S("O'Reilly: How are <i>you</i>?"),
     "<a href=\"/search?q=O%27Reilly%3a%20How%20are%20%3ci%3eyou%3c%2fi%3e%3f\">O&#39;Reilly: How are "
     "&lt;i&gt;you&lt;/i&gt;?</a>"},
    {"<a href=\"/{{.}}\">", S("O'Reilly: How are <i>you</i>?"),
     "<a href=\"/O%27Reilly:%20How%20are%20%3ci%3eyou%3c/i%3e?\">"},
    {"<a href=\"?q={{.}}\">", S("O'Reilly: How are <i>you</i>?"),
     "<a href=\"?q=O%27Reilly%3a%20How%20are%20%3ci%3eyou%3c%2fi%3e%3f\">"},
    {"<a href=\"#{{.}}\">", S("a/b c"), "<a href=\"#a%2fb%20c\">"},
    {"<a href=\"?q={{.}}\">", Safe(Content::URL, "a%20b&c"), "<a href=\"?q=a%20b&amp;c\">"},
    {"<a href={{.}}>", S("/x y\"z"), "<a href=/x%20y%22z>"},
    {"<a href=\"{{.}}{{.}}\">", S("javascript:x"), "<a href=\"#ZgotmplZ#ZgotmplZ\">"},
    {"<a href=\" {{.}}\">", S("javascript:x"), "<a href=\" #ZgotmplZ\">"},
    {"<a href=\"&#63;{{.}}\">", S("a b"), "<a href=\"&#63;a%20b\">"},
    {"<img srcset=\"{{.}}\">", S("a.png 1x, javascript:x 2x, b c.png 100w"),
     "<img srcset=\"a.png 1x,#ZgotmplZ,#ZgotmplZ\">"},
    {"<img srcset=\"{{.}}\">", S("a.png 1.5x"), "<img srcset=\"#ZgotmplZ\">"},
    {"<img srcset=\"{{.}}\">", Safe(Content::Srcset, "javascript:x 1x"), "<img srcset=\"javascript:x 1x\">"},
    {"<img srcset=\"{{.}}\">", Safe(Content::URL, "a,b c"), "<img srcset=\"a%2cb%20c\">"},
    {"<img srcset={{.}}>", S("a.png 1x, b.png 2x"), "<img srcset=a.png&#32;1x,&#32;b.png&#32;2x>"},
    {"<form action=\"{{.}}\"><img src=\"{{.}}\">", S("javascript:x"),
     "<form action=\"#ZgotmplZ\"><img src=\"#ZgotmplZ\">"},
};

const OutputCase kJavaScript[] = {
    {"<script>var x = {{.}};</script>", S("</script><script>alert(1)</script>\xe2\x80\xa8"),
     "<script>var x = \"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\\u2028\";</script>"},
    {"<script>var x = {{.}};</script>", S(SV("\x00\x08\x0c\xff")),
     "<script>var x = \"\\u0000\\u0008\\u000c\\ufffd\";</script>"},
    {"<script>var x = {{.}};</script>", Value(-5), "<script>var x =  -5 ;</script>"},
    {"<script>var x = {{.}};</script>", Value(1.5), "<script>var x =  1.5 ;</script>"},
    {"<script>var x = {{.}};</script>", Value(1e+21), "<script>var x =  1e+21 ;</script>"},
    {"<script>var x = {{.}};</script>", Value(1e-07), "<script>var x =  1e-7 ;</script>"},
    {"<script>var x = {{.}};</script>", Value(true), "<script>var x =  true ;</script>"},
    {"<script>var x = {{.}};</script>", Value::nil(), "<script>var x =  null ;</script>"},
    {"<script>var x = {{.}};</script>", L({S("a"), Value(1), Value::nil(), Value(false)}),
     "<script>var x = [\"a\",1,null,false];</script>"},
    {"<script>var x = {{.}};</script>", M({{"b", Value(2)}, {"a", L({S("<")})}}),
     "<script>var x = {\"a\":[\"\\u003c\"],\"b\":2};</script>"},
    // A record under its JSON keys, a field without one under its name.
    {"<script>var x = {{.}};</script>", esctest::K({"a<b", 3, "n"}),
     "<script>var x = {\"name\":\"a\\u003cb\",\"size\":3,\"Note\":\"n\"};</script>"},
    {"<a onclick=\"f({{.}})\">", esctest::K({"a", 3, ""}),
     "<a onclick=\"f({&#34;name&#34;:&#34;a&#34;,&#34;size&#34;:3,&#34;Note&#34;:&#34;&#34;})\">"},
    {"<script>var x = {{.}};</script>", Safe(Content::JS, "alert(1) /* raw */"),
     "<script>var x = alert(1) /* raw */;</script>"},
    {"<script>var x = {{.}};</script>", Safe(Content::JSStr, "a\"b"), "<script>var x = \"a\"b\";</script>"},
    {"<script>var x = {{.}};</script>", Safe(Content::HTML, "<b>x</b>"),
     "<script>var x = \"\\u003cb\\u003ex\\u003c/b\\u003e\";</script>"},
    {"<script>var x = \"{{.}}\";</script>", S("\"'\\/<>&+`\xe2\x80\xa8\n\t"),
     "<script>var x = \"\\u0022\\u0027\\\\\\/\\u003c\\u003e\\u0026\\u002b\\u0060\\u2028\\n\\t\";</script>"},
    {"<script>var x = '{{.}}';</script>", S("</script>"), "<script>var x = '\\u003c\\/script\\u003e';</script>"},
    {"<script>var x = \"{{.}}\";</script>", Safe(Content::JSStr, "a\\\"b\"c"),
     "<script>var x = \"a\\\\u0022b\\u0022c\";</script>"},
    {"<script>var x = \"{{.}}\";</script>", Value(42), "<script>var x = \"42\";</script>"},
    {"<script>var re = /{{.}}/;</script>", S("a.b*c[d]/e"), "<script>var re = /a\\.b\\*c\\[d\\]\\/e/;</script>"},
    {"<script>var re = /{{.}}/;</script>", S(""), "<script>var re = /(?:)/;</script>"},
    {"<script>x = 1 / {{.}} / 2</script>", Value(3), "<script>x = 1 /  3  / 2</script>"},
    {"<script>x = a /{{.}}/.test(y)</script>", S("a.b"), "<script>x = a /\"a.b\"/.test(y)</script>"},
    {"<script>x = ({{.}}) / 2</script>", S("a.b"), "<script>x = (\"a.b\") / 2</script>"},
    {"<script>return /{{.}}/</script>", S("a.b"), "<script>return /a\\.b/</script>"},
    {"<a onclick=\"f({{.}})\">", S("\"a\" & 'b'"), "<a onclick=\"f(&#34;\\&#34;a\\&#34; \\u0026 &#39;b&#39;&#34;)\">"},
    {"<a onclick=\"f('{{.}}')\">", S("O'Reilly: How are <i>you</i>?"),
     "<a onclick=\"f('O\\u0027Reilly: How are \\u003ci\\u003eyou\\u003c\\/i\\u003e?')\">"},
    {"<a onclick=\"x = /{{.}}/\">", S("O'Reilly: How are <i>you</i>?"),
     "<a onclick=\"x = /O\\u0027Reilly: How are \\u003ci\\u003eyou\\u003c\\/i\\u003e\\?/\">"},
    {"<a onclick={{.}}>", S("a b"), "<a onclick=&#34;a&#32;b&#34;>"},
    {"<a onclick=\"x = &quot;{{.}}&quot;\">", S("a\"b"), "<a onclick=\"x = &quot;a\\u0022b&quot;\">"},
    {"<script type=\"text/template\"><b>{{.}}</b></script>", S("<script>alert(\"x&y\")</script> '"),
     "<script type=\"text/template\"><b>&lt;script&gt;alert(&#34;x&amp;y&#34;)&lt;/script&gt; &#39;</b></script>"},
    {"<script type=\"module\">{{.}}</script>", S("<script>alert(\"x&y\")</script> '"),
     "<script type=\"module\">\"\\u003cscript\\u003ealert(\\\"x\\u0026y\\\")\\u003c/script\\u003e '\"</script>"},
};

const OutputCase kDocumentedContexts[] = {
    {"{{.}}", S("O'Reilly: How are <i>you</i>?"), "O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;?"},
    {"<a title='{{.}}'>", S("O'Reilly: How are <i>you</i>?"),
     "<a title='O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;?'>"},
    {"<a href=\"/{{.}}\">", S("O'Reilly: How are <i>you</i>?"),
     "<a href=\"/O%27Reilly:%20How%20are%20%3ci%3eyou%3c/i%3e?\">"},
    {"<a href=\"?q={{.}}\">", S("O'Reilly: How are <i>you</i>?"),
     "<a href=\"?q=O%27Reilly%3a%20How%20are%20%3ci%3eyou%3c%2fi%3e%3f\">"},
    {"<a onx='f(\"{{.}}\")'>", S("O'Reilly: How are <i>you</i>?"),
     "<a onx='f(\"O\\u0027Reilly: How are \\u003ci\\u003eyou\\u003c\\/i\\u003e?\")'>"},
    {"<a onx='f({{.}})'>", S("O'Reilly: How are <i>you</i>?"),
     "<a onx='f(&#34;O&#39;Reilly: How are \\u003ci\\u003eyou\\u003c/i\\u003e?&#34;)'>"},
    {"<a onx='pattern = /{{.}}/;'>", S("O'Reilly: How are <i>you</i>?"),
     "<a onx='pattern = /O\\u0027Reilly: How are \\u003ci\\u003eyou\\u003c\\/i\\u003e\\?/;'>"},
    {"<a title='{{.}}'>", Safe(Content::HTML, "O'Reilly: How are <i>you</i>?"),
     "<a title='O&#39;Reilly: How are you?'>"},
    {"<script>var pair = {{.}};</script>", M({{"A", S("foo")}, {"B", S("bar")}}),
     "<script>var pair = {\"A\":\"foo\",\"B\":\"bar\"};</script>"},
    {"<a href=\"{{.}}\">", S("javascript:alert(1)"), "<a href=\"#ZgotmplZ\">"},
};

// An unquoted value is decoded before it is checked, so "e\78pression(1)" is caught as
// "expression": \78 is the letter x. The same decoding lets "a\62 c" through as "abc", the space
// belonging to the escape. In a quoted string special characters become hex escapes, and a space
// follows one where the next character would otherwise be read as part of it: `\22 b` needs it,
// because `\22b` is a different code, while `\2fstyle` does not. Values inside `url()` are
// percent-encoded, and the scheme check applies there and in plain strings alike.
const OutputCase kCss[] = {
    {"<p style=\"color: {{.}}\">", S("red"), "<p style=\"color: red\">"},
    {"<p style=\"color: {{.}}\">", S("expression(alert(1))"), "<p style=\"color: ZgotmplZ\">"},
    {"<p style=\"color: {{.}}\">", S("e\\78pression(1)"), "<p style=\"color: ZgotmplZ\">"},
    {"<p style=\"color: {{.}}\">", S("x;background:url(javascript:x)"), "<p style=\"color: ZgotmplZ\">"},
    {"<p style=\"color: {{.}}\">", S("-moz-binding"), "<p style=\"color: ZgotmplZ\">"},
    {"<p style=\"color: {{.}}\">", S("a\\62 c"), "<p style=\"color: abc\">"},
    {"<p style=\"color: {{.}}\">", Safe(Content::CSS, "red;/*x*/"), "<p style=\"color: red;/*x*/\">"},
    {"<style>p { color: {{.}} }</style>", S("</style><script>"), "<style>p { color: ZgotmplZ }</style>"},
    {"<style>p { content: \"{{.}}\" }</style>", S("a\"b\\c</style>\n:;"),
     "<style>p { content: \"a\\22 b\\\\c\\3c\\2fstyle\\3e \\a\\3a\\3b \" }</style>"},
    {"<style>p { content: '{{.}}' }</style>", S("javascript:x"), "<style>p { content: '#ZgotmplZ' }</style>"},
    {"<style>p { background: url({{.}}) }</style>", S("javascript:x"),
     "<style>p { background: url(#ZgotmplZ) }</style>"},
    {"<style>p { background: url(\"{{.}}\") }</style>", S("/a b\"c"),
     "<style>p { background: url(\"/a%20b%22c\") }</style>"},
    {"<style>p { background: url(/x?{{.}}) }</style>", S("a b"), "<style>p { background: url(/x?a%20b) }</style>"},
    {"<style>@import \"{{.}}\";</style>", S("http://x/y.css"),
     "<style>@import \"http\\3a\\2f\\2fx\\2fy.css\";</style>"},
};

const OutputCase kComments[] = {
    {"a<!-- secret {{.}} -->b", S("x"), "ab"},
    {"<script>a /* {{.}} */ b // {{.}}\nc</script>", S("x"), "<script>a    b \nc</script>"},
    {"<style>a /* {{.}} */ b</style>", S("x"), "<style>a    b</style>"},
    {"<script>a/*x\ny*/b</script>", S("x"), "<script>a\nb</script>"},
    {"<a title=\"<!-- {{.}} -->\">", S("<x>"), "<a title=\"<!-- &lt;x&gt; -->\">"},
    {"<textarea><!-- {{.}} --></textarea>", S("<x>"), "<textarea>&lt;!-- &lt;x&gt; --></textarea>"},
};

const OutputCase kPredefinedEscapers[] = {
    {"{{. | html}}", S("<script>alert(\"x&y\")</script> '"),
     "&lt;script&gt;alert(&#34;x&amp;y&#34;)&lt;/script&gt; &#39;"},
    {"{{html .}}", S("<script>alert(\"x&y\")</script> '"),
     "&lt;script&gt;alert(&#34;x&amp;y&#34;)&lt;/script&gt; &#39;"},
    {"{{html . \"<\"}}", S("a&"), "a&amp;&lt;"},
    {"<a title=\"{{. | html}}\">", S("<script>alert(\"x&y\")</script> '"),
     "<a title=\"&lt;script&gt;alert(&#34;x&amp;y&#34;)&lt;/script&gt; &#39;\">"},
    {"<a href=\"?q={{. | urlquery}}\">", S("a b&c"), "<a href=\"?q=a&#43;b%26c\">"},
    {"<a href=\"/{{. | urlquery}}\">", S("a b&c"), "<a href=\"/a&#43;b%26c\">"},
    {"{{. | urlquery}}", S("a b+c"), "a&#43;b%2Bc"},
    {"<script>var x = {{. | html}};</script>", S("<b>"), "<script>var x = \"\\u0026lt;b\\u0026gt;\";</script>"},
    {"{{. | print | html}}", S("<b>"), "&lt;b&gt;"},
    {"{{.X | html}}", M({}), "&lt;no value&gt;"},
    {"{{(html .)}}", S("<b>"), "&amp;lt;b&amp;gt;"},
};

// The context has to hold along each path through a branch or loop. `break` and `continue` leave
// from where they stand, so the half-open `<a href="` after a `break` is never reached and does
// not disturb the end of the loop. In the query loop the template's own `&` stays as written while
// the one from the data becomes `%26`. In the last row the branches end differently, since a slash
// would divide after `x` but open a pattern after `1+`; that is accepted because no slash follows.
const OutputCase kControlFlow[] = {
    {"{{if .}}<b>{{.}}</b>{{else}}<i>none</i>{{end}}", S("<x>"), "<b>&lt;x&gt;</b>"},
    {"<a href=\"{{if .}}{{.}}{{else}}/default{{end}}\">", S("javascript:x"), "<a href=\"#ZgotmplZ\">"},
    {"<ul>{{range .}}<li title=\"{{.}}\">{{.}}</li>{{else}}empty{{end}}</ul>", L({S("a\"b"), S("<c>")}),
     "<ul><li title=\"a&#34;b\">a&#34;b</li><li title=\"&lt;c&gt;\">&lt;c&gt;</li></ul>"},
    {"<a href=\"/x?{{range .}}q={{.}}&{{end}}\">", L({S("a b"), S("&")}), "<a href=\"/x?q=a%20b&q=%26&\">"},
    {"{{with .}}<a href=\"{{.}}\">{{end}}", S("javascript:x"), "<a href=\"#ZgotmplZ\">"},
    {"<script>var a = [{{range .}}{{.}},{{end}}];</script>", L({S("a"), Value(1)}),
     "<script>var a = [\"a\", 1 ,];</script>"},
    {"{{range .}}{{if eq . \"b\"}}{{break}}{{end}}<i>{{.}}</i>{{end}}", L({S("a"), S("b"), S("c")}), "<i>a</i>"},
    {"{{range .}}<b>{{.}}</b>{{if eq . \"b\"}}{{break}}<a href=\"{{end}}{{end}}", L({S("a"), S("b"), S("c")}),
     "<b>a</b><b>b</b>"},
    {"{{range .}}{{if eq . \"a\"}}{{continue}}{{end}}<i title=\"{{.}}\">{{.}}</i>{{end}}", L({S("a"), S("<b>")}),
     "<i title=\"&lt;b&gt;\">&lt;b&gt;</i>"},
    {"{{$x := .}}<a title=\"{{$x}}\">", S("\""), "<a title=\"&#34;\">"},
    {"<a href=\"{{if .}}x{{end}}?{{.}}\">", S("a b"), "<a href=\"x?a%20b\">"},
    {"<p title={{if .}}{{.}}{{end}}>", S("a b"), "<p title=a&#32;b>"},
    {"<script>{{if .}}x{{else}}1+{{end}}</script>", S("v"), "<script>x</script>"},
};

// The first row calls "v" from five contexts, and each call is escaped for its own place: the same
// value is text in the title and the attribute, `#ZgotmplZ` in the link and a quoted string in the
// script. "list" calls itself with one element fewer each time and stops when `if` finds the list
// empty, so its escaping has to be settled without following the calls endlessly. Rows with a
// second file show that a call may name a template the page's own file does not define, even one
// that supplies a whole attribute.
const OutputCase kTemplateCalls[] = {
    {"{{define \"v\"}}{{.}}{{end}}<title>{{template \"v\" .}}</title><a title=\"{{template \"v\" .}}\" "
     "href=\"{{template \"v\" .}}\">{{template \"v\" .}}<script>x = {{template \"v\" .}}</script>",
     S("javascript:<b>"),
     "<title>javascript:&lt;b&gt;</title><a title=\"javascript:&lt;b&gt;\" "
     "href=\"#ZgotmplZ\">javascript:&lt;b&gt;<script>x = \"javascript:\\u003cb\\u003e\"</script>"},
    {"{{define \"list\"}}{{if .}}<li>{{index . 0}}</li>{{template \"list\" slice . 1}}{{end}}{{end}}<ul>{{template "
     "\"list\" .}}</ul>",
     L({S("<a>"), S("b")}), "<ul><li>&lt;a&gt;</li><li>b</li></ul>"},
    {"{{block \"b\" .}}<i>{{.}}</i>{{end}}", S("<x>"), "<i>&lt;x&gt;</i>"},
    {"<a {{template \"attr\" .}}>", S("a\"b"), "<a title=\"a&#34;b\">", "{{define \"attr\"}}title=\"{{.}}\"{{end}}"},
    {"{{template \"p1\" .}}|{{template \"p2\" .}}", S("<b>"), "&lt;b&gt;|<title>&lt;b&gt;</title>",
     "{{define \"T\"}}{{.}}{{end}}{{define \"p1\"}}{{template \"T\" .}}{{end}}{{define \"p2\"}}<title>{{template \"T\" "
     ".}}</title>{{end}}"},
};

// Taking the array by reference lets `N` be deduced, so a row added to a table is run with no
// count to update.
template <std::size_t N>
void check_all(const OutputCase (&cases)[N]) {
    // `EXPECT_EQ` carries on after a mismatch, so one bad row does not hide the rest. All rows
    // fail on this same line, which is why the template text is printed with them.
    for (const auto& c : cases) EXPECT_EQ(render(c.text, c.data, c.more), c.want) << c.text;
}

// One test per table, so the name of a failing test already tells the context.
TEST(EscapedOutput, ElementText) { check_all(kElementText); }
TEST(EscapedOutput, Attributes) { check_all(kAttributes); }
TEST(EscapedOutput, Urls) { check_all(kUrls); }
TEST(EscapedOutput, JavaScript) { check_all(kJavaScript); }
TEST(EscapedOutput, DocumentedContexts) { check_all(kDocumentedContexts); }
TEST(EscapedOutput, Css) { check_all(kCss); }
TEST(EscapedOutput, CommentsAreDropped) { check_all(kComments); }
TEST(EscapedOutput, PredefinedEscapers) { check_all(kPredefinedEscapers); }
TEST(EscapedOutput, ControlFlow) { check_all(kControlFlow); }
TEST(EscapedOutput, TemplateCalls) { check_all(kTemplateCalls); }

// A template called from two pages in different contexts is escaped for
// each, never twice for one.
TEST(EscapedOutput, SharedTemplateAcrossPages) {
    // One set serves all the renderings below, so what the first page prepared is still there when
    // the next one runs.
    Set set(Mode::Html);
    // `parse` returns an error that tests false on success. The test stops here on failure, since
    // the pages would not exist.
    ASSERT_FALSE(set.parse("t",
                           R"({{define "T"}}{{.}}{{end}}{{define "p1"}}{{template "T" .}}{{end}})"
                           R"({{define "p2"}}<title>{{template "T" .}}</title><a href="{{template "T" .}}">{{end}})"));
    EXPECT_EQ(esctest::render(set, S("<b>"), "p1"), "&lt;b&gt;");
    // "T" now runs in a title and in a link. The scheme matters only in the link, so the title
    // shows the value and the link shows the placeholder.
    EXPECT_EQ(esctest::render(set, S("javascript:<b>"), "p2"),
              "<title>javascript:&lt;b&gt;</title><a href=\"#ZgotmplZ\">");
    // Had preparing "p2" changed the "T" that "p1" calls, this would show another escaping, or a
    // doubled one such as "&amp;lt;b&amp;gt;".
    EXPECT_EQ(esctest::render(set, S("<b>"), "p1"), "&lt;b&gt;");
    // The called template was escaped with the first page.
    EXPECT_EQ(esctest::render(set, S("<i>"), "T"), "&lt;i&gt;");
}

// A template escaped with one page is walked again with the next one; its
// values stay escaped once.
TEST(EscapedOutput, TemplateEscapedAgainForAnotherPage) {
    Set set(Mode::Html);
    // The delimiter `x` is needed because `go({{.}})"` contains `)"`, which would end a raw string
    // without one.
    ASSERT_FALSE(set.parse(
        "t", R"x({{define "link"}}<a href="/f?n={{.}}" title="{{.}}" onclick="go({{.}})">x</a>{{end}})x"
             R"({{define "p1"}}{{template "link" .}}{{end}}{{define "p2"}}<p>{{template "link" .}}</p>{{end}})"));
    // One value in three contexts: `%26` and `%3c` in the query, `&amp;` and `&lt;` in the title,
    // and in the handler a script string whose quotes are written as `&#34;`.
    const std::string link =
        "<a href=\"/f?n=a%26b%3c\" title=\"a&amp;b&lt;\" onclick=\"go(&#34;a\\u0026b\\u003c&#34;)\">x</a>";
    EXPECT_EQ(esctest::render(set, S("a&b<"), "p1"), link);
    // The paragraph is element text just like the start of "p1", so the link must come out byte
    // for byte the same.
    EXPECT_EQ(esctest::render(set, S("a&b<"), "p2"), "<p>" + link + "</p>");
    // Running the first page again shows that the walk for "p2" added no second round of escaping
    // to it.
    EXPECT_EQ(esctest::render(set, S("a&b<"), "p1"), link);
}

// Called twice in one context, a template that does not end where it
// started leaves the second call in its real end context.
TEST(EscapedOutput, RepeatedCallEndsWhereTheFirstDid) {
    // "x" starts in text and ends inside the tag it opens. The `>` closes the first tag, but after
    // the second call the value stands where an attribute name belongs. Had that call been taken
    // to end in text, " onclick=alert(1)" would have been escaped as text and become an attribute.
    // Instead the page is seen to end inside a tag and is refused.
    EXPECT_EQ(render(R"({{define "x"}}<a{{end}}{{template "x"}}>{{template "x"}}{{.}})", S(" onclick=alert(1)")),
              "ERROR html/template:t: ends in a non-text context: "
              "{stateAttrName delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}");
}

}  // namespace
