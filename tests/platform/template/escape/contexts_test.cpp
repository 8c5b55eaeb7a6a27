// Reading template text: the context after it, the kinds of attributes, and
// the text as written out.
#include <gtest/gtest.h>

#include "platform/template/escape/transition.h"

namespace {

using namespace platform::tmpl::escape;

// Runs literal template text through the context tracker and the text writer and compares what
// comes out with fixed strings. Two tables at file level, one of printed contexts and one of
// rewritten text, feed loops that start from a default Context, while smaller tables sit inside
// the tests that use them. A test shares one ErrorStore among its calls, and a failed context is
// read through its err pointer, so is_error has to be asked first. The later tests call the
// helpers for attribute names, script types, tag stripping and unescaping directly, with no
// context at all.
struct ContextCase {
    const char* text;
    const char* want;  // the context, or "ERROR " and why there is none
};

// The printed parts are state, delimiter, URL part, JS slash context, attribute, element and
// error, in that order. In <a href="/x?q the opening quote gives stateURL with urlPartNone, "/x"
// moves it to urlPartPreQuery and "?" to urlPartQueryOrFrag; closing the quote resets all of that,
// as the row <a href="?x" shows. In a script, "x" makes a following slash a division, and "x +"
// makes it a regexp again. Attribute values are read with their character references decoded, so
// &quot; in onclick opens a JS string.
const ContextCase kContextCases[] = {
    {"", "{stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
    {"plain text", "{stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
    {"<a", "{stateTag delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
    {"<a ", "{stateTag delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
    {"<a href", "{stateAttrName delimNone urlPartNone jsCtxRegexp attrURL elementNone <nil>}"},
    {"<a href ", "{stateAfterName delimNone urlPartNone jsCtxRegexp attrURL elementNone <nil>}"},
    {"<a href=", "{stateBeforeValue delimNone urlPartNone jsCtxRegexp attrURL elementNone <nil>}"},
    {"<a href=\"", "{stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}"},
    {"<a href=\"/x", "{stateURL delimDoubleQuote urlPartPreQuery jsCtxRegexp attrURL elementNone <nil>}"},
    {"<a href=\"/x?q", "{stateURL delimDoubleQuote urlPartQueryOrFrag jsCtxRegexp attrURL elementNone <nil>}"},
    {"<a href='", "{stateURL delimSingleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}"},
    {"<a href=x", "{stateURL delimSpaceOrTagEnd urlPartPreQuery jsCtxRegexp attrURL elementNone <nil>}"},
    {"<a title=\"x\" ", "{stateTag delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
    {"<a onclick=\"", "{stateJS delimDoubleQuote urlPartNone jsCtxRegexp attrScript elementNone <nil>}"},
    {"<a onclick=\"x = '", "{stateJSSqStr delimDoubleQuote urlPartNone jsCtxRegexp attrScript elementNone <nil>}"},
    {"<a onclick=\"x = &quot;", "{stateJSDqStr delimDoubleQuote urlPartNone jsCtxRegexp attrScript elementNone <nil>}"},
    {"<a style=\"", "{stateCSS delimDoubleQuote urlPartNone jsCtxRegexp attrStyle elementNone <nil>}"},
    {"<a style=\"a: url(", "{stateCSSURL delimDoubleQuote urlPartNone jsCtxRegexp attrStyle elementNone <nil>}"},
    {"<a srcset=\"", "{stateSrcset delimDoubleQuote urlPartNone jsCtxRegexp attrSrcset elementNone <nil>}"},
    {"<a srcset=\"x?", "{stateSrcset delimDoubleQuote urlPartQueryOrFrag jsCtxRegexp attrSrcset elementNone <nil>}"},
    {"<!-- c", "{stateHTMLCmt delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
    {"<title>", "{stateRCDATA delimNone urlPartNone jsCtxRegexp attrNone elementTitle <nil>}"},
    {"<title>a</title", "{stateRCDATA delimNone urlPartNone jsCtxRegexp attrNone elementTitle <nil>}"},
    {"<textarea>x", "{stateRCDATA delimNone urlPartNone jsCtxRegexp attrNone elementTextarea <nil>}"},
    {"<script>", "{stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
    {"<script>x", "{stateJS delimNone urlPartNone jsCtxDivOp attrNone elementScript <nil>}"},
    {"<script>x +", "{stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
    {"<script>x = \"", "{stateJSDqStr delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
    {"<script>x = '", "{stateJSSqStr delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
    {"<script>x = `", "{stateJSBqStr delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
    {"<script>x = /re", "{stateJSRegexp delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
    {"<script>x = /[", "ERROR unfinished JS regexp charset: \"[\""},
    {"<script>/* c", "{stateJSBlockCmt delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
    {"<script>// c", "{stateJSLineCmt delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
    {"<script>\"</script>", "{stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
    {"<script type=\"text/template\">", "{stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
    {"<style>", "{stateCSS delimNone urlPartNone jsCtxRegexp attrNone elementStyle <nil>}"},
    {"<style>p { color: \"", "{stateCSSDqStr delimNone urlPartNone jsCtxRegexp attrNone elementStyle <nil>}"},
    {"<style>p { color: '", "{stateCSSSqStr delimNone urlPartNone jsCtxRegexp attrNone elementStyle <nil>}"},
    {"<style>p { background: url(", "{stateCSSURL delimNone urlPartNone jsCtxRegexp attrNone elementStyle <nil>}"},
    {"<style>p { background: url(\"/a",
     "{stateCSSDqURL delimNone urlPartPreQuery jsCtxRegexp attrNone elementStyle <nil>}"},
    {"<style>p { background: url('", "{stateCSSSqURL delimNone urlPartNone jsCtxRegexp attrNone elementStyle <nil>}"},
    {"<style>/* c", "{stateCSSBlockCmt delimNone urlPartNone jsCtxRegexp attrNone elementStyle <nil>}"},
    {"<style>// c", "{stateCSSLineCmt delimNone urlPartNone jsCtxRegexp attrNone elementStyle <nil>}"},
    {"<style>p { x: \"a?b", "{stateCSSDqStr delimNone urlPartQueryOrFrag jsCtxRegexp attrNone elementStyle <nil>}"},
    {"<a data-href=\"", "{stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}"},
    {"<a xmlns:x=\"", "{stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}"},
    {"<svg:a xlink:href=\"", "{stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}"},
    {"<a ONCLICK=", "{stateBeforeValue delimNone urlPartNone jsCtxRegexp attrScript elementNone <nil>}"},
    {"<p class=a", "{stateAttr delimSpaceOrTagEnd urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
    {"<script type=\"text/javascript\">x", "{stateJS delimNone urlPartNone jsCtxDivOp attrNone elementScript <nil>}"},
    {"<a href=\"?x\" ", "{stateTag delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
    {"<a title='<b>", "{stateAttr delimSingleQuote urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
    {"<a b\"c", "ERROR \"\\\"\" in attribute name: \" b\\\"c\""},
    {"<a =", "ERROR expected space, attr name, or end of tag, but got \"=\""},
    {"<a title=x\"", "ERROR \"\\\"\" in unquoted attr: \"x\\\"\""},
};

TEST(Contexts, AfterTextFromTheStartOfAPage) {
    ErrorStore errors;
    for (const auto& c : kContextCases) {
        // Starting each row from a new Context keeps the rows independent, so one can be added or
        // moved without changing what the others expect.
        Context after = context_after(Context{}, c.text, errors);
        // A printed context begins with a brace, so the "ERROR " prefix keeps a failure from being
        // taken for one.
        std::string got = after.is_error() ? "ERROR " + after.err->description : after.to_string();
        EXPECT_EQ(got, c.want) << c.text;
    }
}

// The mangled name is the state followed by the parts that differ from the default, joined by
// underscores. Two contexts that differ in a part must get different names, which is why the parts
// left out have to be exactly those at their first value.
TEST(Contexts, MangledNamesLeaveOutFirstValues) {
    ErrorStore errors;
    // The delimiter, URL part, slash context and attribute are at their first values after
    // <title>, so the element alone follows the state.
    EXPECT_EQ(context_after(Context{}, "<title>", errors).mangle(), "stateRCDATA_elementTitle");
    EXPECT_EQ(context_after(Context{}, "<a href=\"?x", errors).mangle(),
              "stateURL_delimDoubleQuote_urlPartQueryOrFrag_attrURL");
    // jsCtxRegexp is the first value and would be left out; the "x" turns it into jsCtxDivOp,
    // which has to show.
    EXPECT_EQ(context_after(Context{}, "<script>x", errors).mangle(), "stateJS_jsCtxDivOp_elementScript");
    // The state is written even when it is the first one, so a name cannot come out empty.
    EXPECT_EQ(Context{}.mangle(), "stateText");
}

// Reaches the ambiguous slash context by hand. In a page it comes from branches that disagree
// about what a slash would mean, as in the SlashAmbig row of the page error tests.
TEST(Contexts, SlashAfterAmbiguousCodeIsAnError) {
    ErrorStore errors;
    Context c = context_after(Context{}, "<script>", errors);
    // With Regexp or DivOp the slash could be read one way or the other; Unknown leaves no basis
    // for choosing, so reading must stop.
    c.js_ctx = JsCtx::Unknown;
    Context after = context_after(c, "/x/", errors);
    // Has to be an ASSERT, since the next two lines read through err.
    ASSERT_TRUE(after.is_error());
    EXPECT_EQ(after.err->code, ErrorCode::SlashAmbig);
    EXPECT_EQ(after.err->description, "'/' could start a division or regexp: \"/x/\"");
}

// The rows pin down the order of the rules. Case is ignored, and a single prefix is dropped,
// either "data-" or a namespace, so "data-xlink:href" and "a:b:href" stay None. xmlns counts as a
// URL with or without a suffix. Names that are not known by themselves are judged by what they
// contain, so "imgsrc" and "my-uri" are URLs, while "srcdoc" and "srclang" stay None although they
// contain "src".
TEST(Contexts, AttributeKindsByName) {
    struct {
        const char* name;
        Attr want;
    } cases[] = {
        {"href", Attr::URL},
        {"SRC", Attr::URL},
        {"action", Attr::URL},
        {"xmlns", Attr::URL},
        {"xmlns:svg", Attr::URL},
        {"data-href", Attr::URL},
        {"xlink:href", Attr::URL},
        {"imgsrc", Attr::URL},
        {"my-uri", Attr::URL},
        {"onclick", Attr::Script},
        {"on", Attr::Script},
        {"data-onload", Attr::Script},
        {"style", Attr::Style},
        {"svg:style", Attr::Style},
        {"srcset", Attr::Srcset},
        {"title", Attr::None},
        {"srcdoc", Attr::None},
        {"srclang", Attr::None},
        {"data-xlink:href", Attr::None},
        {"a:b:href", Attr::None},
    };
    for (const auto& c : cases) EXPECT_EQ(attr_kind(c.name), c.want) << c.name;
}

TEST(Contexts, ScriptTypesThatHoldCode) {
    // Spaces around the type, letter case and parameters after a semicolon do not matter:
    // "application/json; charset=utf-8" is judged as "application/json".
    for (const char* t :
         {"text/javascript", " TEXT/JavaScript ", "application/json; charset=utf-8", "module", "application/ld+json"})
        EXPECT_TRUE(is_js_type(t)) << t;
    // The whole type has to match, so a version suffix as in "text/javascript1.6" is refused. An
    // empty type is refused too, although a script tag with no type attribute is read as JS in
    // kContextCases.
    for (const char* t : {"", "text/template", "text/javascript1.6", "importmap", "text/plain"})
        EXPECT_FALSE(is_js_type(t)) << t;
}

struct TextCase {
    const char* text;
    const char* want;
};

// A block comment in JS or CSS becomes a space so that "a" and "b" do not join, or a newline if it
// held one, since a line end can finish a JS statement. A line comment goes but its line end
// stays, and U+2028 counts as one. Attribute values are left alone, and "-- >" does not close an
// HTML comment. A "<" that opens no tag or doctype becomes &lt;. The U+2028 literals are split
// because a hex escape would otherwise swallow the "b" after it.
const TextCase kTextCases[] = {
    {"a<!-- x -->b<!--y--->c<!---->d", "abcd"},
    {"<script>a/* c */b// d\ne</script>", "<script>a b\ne</script>"},
    {"<style>a/* c */b// d\ne</style>", "<style>a b\ne</style>"},
    {"<script>a/*x\ny*/b</script>", "<script>a\nb</script>"},
    {"<a onclick=\"a/* c */b\" title=\"<!-- x -->\">", "<a onclick=\"a/* c */b\" title=\"<!-- x -->\">"},
    {"<script>a = \"/* x */\" // c\n/re/ // x</script>", "<script>a = \"/* x */\" \n/re/ </script>"},
    {"<textarea><!-- x --> a<b</textarea>", "<textarea>&lt;!-- x --> a&lt;b</textarea>"},
    {"<script><!-- x --></script>", "<script><!-- x --></script>"},
    {"<p>a<!--b-- >c-->d", "<p>ad"},
    {"a < b <1 <!x> <?xml?> </ x> <>", "a &lt; b &lt;1 &lt;!x> &lt;?xml?> &lt;/ x> &lt;>"},
    {"<!doctype html><![CDATA[x]]>", "<!doctype html>&lt;![CDATA[x]]>"},
    {"<title>a</TITLE>b<title>c</titlex></title>", "<title>a</TITLE>b<title>c&lt;/titlex></title>"},
    {"<script>x=1\xe2\x80\xa8// a\xe2\x80\xa8"
     "b</script>",
     "<script>x=1\xe2\x80\xa8\xe2\x80\xa8"
     "b</script>"},
    {"plain", "plain"},
};

TEST(Contexts, TextIsWrittenWithoutCommentsAndStrayTagOpeners) {
    ErrorStore errors;
    for (const auto& c : kTextCases) {
        TextResult r = escape_text(Context{}, c.text, errors);
        ASSERT_FALSE(r.next.is_error()) << c.text;
        // The result's text counts only when changed is set; otherwise the input stands as it was,
        // as for the row "plain".
        EXPECT_EQ(r.changed ? r.text : std::string(c.text), c.want) << c.text;
    }
}

// A tag cut off at the end is kept if no markup came before it, as in "a<b", but dropped after a
// complete tag, as in the row ending in "<br". An open comment is dropped to the end, and a markup
// error ends the result at the text before it. Text inside the closed script is dropped along with
// its tags.
TEST(Contexts, StripTagsKeepsTheTextOfAFragment) {
    struct {
        const char* html;
        const char* want;
    } cases[] = {
        {"a<b title=\"x>y\">c</b><!--d-->e<script>f</script>g", "aceg"},
        {"<textarea>a<b>x</textarea>y", "ay"},
        {"<title>a<b", "a<b"},
        {"a<b", "a<b"},
        {"x<!--y", "x"},
        {"q<a b=\"c\">z<br", "qz"},
        {"a<a b\"c>d", "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_tags(c.html), c.want) << c.html;
}

TEST(Contexts, CharacterReferencesAndCssEscapesDecode) {
    // &amp is decoded without its semicolon and an unknown name stays as written. Number 0 becomes
    // U+FFFD, and 128 becomes the euro sign, following the HTML rule for that range.
    EXPECT_EQ(html_unescape("&lt;&#63;&#x3F;&quest;&amp&unknown;&#0;&#128;"), "<???&&unknown;\xef\xbf\xbd\xe2\x82\xac");
    // The space after \62 belongs to the escape and disappears. Six digits in \110000 would pass
    // the last code point, U+10FFFF, so five are taken, giving U+11000 and a plain "0". The
    // surrogate d800 becomes U+FFFD, and the lone backslash at the end is dropped.
    EXPECT_EQ(css_unescape("a\\62 c\\\"\\110000\\d800\\"),
              "abc\"\xf0\x91\x80\x80"
              "0\xef\xbf\xbd");
}

}  // namespace
