// The escaping functions one by one, on hostile text and on safe content of
// each kind.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "escape_test_util.h"
#include "platform/template/escape/escapers.h"
#include "platform/template/escape/js_value.h"
#include "platform/template/print.h"

namespace {

using namespace platform::tmpl;
using namespace platform::tmpl::escape;
using esctest::L;
using esctest::M;
using esctest::S;
using esctest::Safe;

// Calls the escaping functions directly with a table of inputs, outputs and content kinds, and
// then checks that whole pages agree with them. The table runs through one loop, while the URL
// filter, the srcset and the JS value functions have tests of their own. A content kind other than
// None tells a function that the text is already meant for some language, which may let it through
// or change how it is treated. The last test applies the functions in turn, passing the kind to
// the first alone, and compares the result with a rendered page.
struct EscaperCase {
    void (*fn)(std::string&, std::string_view, Content);
    const char* name;
    std::string_view in;
    Content kind;
    std::string_view want;
};

// Inputs hold NUL bytes, so they are spelled with their sizes.
#define SV(lit) std::string_view(lit, sizeof(lit) - 1)

// Two inputs recur: one of punctuation, one of NUL, control bytes, an invalid byte, U+2028, U+2029
// and an accented letter. An empty regexp becomes (?:) because // would start a comment. A CSS
// escape gets a space when a hex digit follows, as in \3c b, or when white space or the end does.
// css_value_filter decodes before it judges, so Ex\50ression is read as ExPression and refused.
// url_normalize keeps %41 but turns the percent of %zz into %25. Names that would hold code, URLs
// or a srcset are refused by html_name_filter.
const EscaperCase kEscaperCases[] = {
    {html_escape, "html_escape", "a<b>\"'&\\ /:x`+\n(y)=;{}", Content::None,
     "a&lt;b&gt;&#34;&#39;&amp;\\ /:x`&#43;\n(y)=;{}"},
    {html_escape, "html_escape", SV("\x00\x01\x7f\xff\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9"), Content::None,
     "\xef\xbf\xbd\x01\x7f\xff\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9"},
    {html_escape, "html_escape", "", Content::None, ""},
    {html_escape, "html_escape", "<b>&amp;</b>", Content::HTML, "<b>&amp;</b>"},
    {rcdata_escape, "rcdata_escape", "a<b>\"'&\\ /:x`+\n(y)=;{}", Content::None,
     "a&lt;b&gt;&#34;&#39;&amp;\\ /:x`&#43;\n(y)=;{}"},
    {rcdata_escape, "rcdata_escape", SV("\x00\x01\x7f\xff\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9"), Content::None,
     "\xef\xbf\xbd\x01\x7f\xff\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9"},
    {rcdata_escape, "rcdata_escape", "", Content::None, ""},
    {rcdata_escape, "rcdata_escape", "<b>&amp;</b>", Content::HTML, "&lt;b&gt;&amp;&lt;/b&gt;"},
    {attr_escape, "attr_escape", "a<b>\"'&\\ /:x`+\n(y)=;{}", Content::None,
     "a&lt;b&gt;&#34;&#39;&amp;\\ /:x`&#43;\n(y)=;{}"},
    {attr_escape, "attr_escape", SV("\x00\x01\x7f\xff\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9"), Content::None,
     "\xef\xbf\xbd\x01\x7f\xff\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9"},
    {attr_escape, "attr_escape", "", Content::None, ""},
    {attr_escape, "attr_escape", "<b>x</b>&amp;\"", Content::HTML, "x&amp;&#34;"},
    {nospace_escape, "nospace_escape", "a<b>\"'&\\ /:x`+\n(y)=;{}", Content::None,
     "a&lt;b&gt;&#34;&#39;&amp;\\&#32;/:x&#96;&#43;&#10;(y)&#61;;{}"},
    {nospace_escape, "nospace_escape", SV("\x00\x01\x7f\xff\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9"), Content::None,
     "&#xfffd;\x01\x7f&#xfffd;\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9"},
    {nospace_escape, "nospace_escape", "", Content::None, ""},
    {nospace_escape, "nospace_escape", "<b>x y</b>&amp;", Content::HTML, "x&#32;y&amp;"},
    {html_name_filter, "html_name_filter", "a<b>\"'&\\ /:x`+\n(y)=;{}", Content::None, "ZgotmplZ"},
    {html_name_filter, "html_name_filter", SV("\x00\x01\x7f\xff\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9"), Content::None,
     "ZgotmplZ"},
    {html_name_filter, "html_name_filter", "", Content::None, "ZgotmplZ"},
    {html_name_filter, "html_name_filter", "TITLE", Content::None, "title"},
    {html_name_filter, "html_name_filter", "onload", Content::None, "ZgotmplZ"},
    {html_name_filter, "html_name_filter", "srcset", Content::None, "ZgotmplZ"},
    {html_name_filter, "html_name_filter", "xmlns", Content::None, "ZgotmplZ"},
    {html_name_filter, "html_name_filter", "a=\"b\"", Content::HTMLAttr, "a=\"b\""},
    {js_str_escape, "js_str_escape", "a<b>\"'&\\ /:x`+\n(y)=;{}", Content::None,
     "a\\u003cb\\u003e\\u0022\\u0027\\u0026\\\\ \\/:x\\u0060\\u002b\\n(y)=;{}"},
    {js_str_escape, "js_str_escape", SV("\x00\x01\x7f\xff\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9"), Content::None,
     "\\u0000\\u0001\x7f\xff\\u2028\\u2029\xc3\xa9"},
    {js_str_escape, "js_str_escape", "", Content::None, ""},
    {js_str_escape, "js_str_escape", "a\\\"b'</", Content::JSStr, "a\\\\u0022b\\u0027\\u003c\\/"},
    {js_regexp_escape, "js_regexp_escape", "a<b>\"'&\\ /:x`+\n(y)=;{}", Content::None,
     "a\\u003cb\\u003e\\u0022\\u0027\\u0026\\\\ \\/:x`\\u002b\\n\\(y\\)=;\\{\\}"},
    {js_regexp_escape, "js_regexp_escape", SV("\x00\x01\x7f\xff\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9"), Content::None,
     "\\u0000\\u0001\x7f\xff\\u2028\\u2029\xc3\xa9"},
    {js_regexp_escape, "js_regexp_escape", "", Content::None, "(?:)"},
    {js_regexp_escape, "js_regexp_escape", "a\\.b", Content::JSStr, "a\\\\\\.b"},
    {css_escape, "css_escape", "a<b>\"'&\\ /:x`+\n(y)=;{}", Content::None,
     "a\\3c b\\3e\\22\\27\\26\\\\ \\2f\\3ax`\\2b \\a\\28y\\29=\\3b\\7b\\7d "},
    {css_escape, "css_escape", SV("\x00\x01\x7f\xff\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9"), Content::None,
     "\\0\x01\x7f\xff\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9"},
    {css_escape, "css_escape", "", Content::None, ""},
    {css_value_filter, "css_value_filter", "a<b>\"'&\\ /:x`+\n(y)=;{}", Content::None, "ZgotmplZ"},
    {css_value_filter, "css_value_filter", SV("\x00\x01\x7f\xff\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9"), Content::None,
     "ZgotmplZ"},
    {css_value_filter, "css_value_filter", "", Content::None, ""},
    {css_value_filter, "css_value_filter", "#ff0 10px", Content::None, "#ff0 10px"},
    {css_value_filter, "css_value_filter", "expression(x)", Content::None, "ZgotmplZ"},
    {css_value_filter, "css_value_filter", "Ex\\50ression", Content::None, "ZgotmplZ"},
    {css_value_filter, "css_value_filter", "mo\\7a-binding", Content::None, "ZgotmplZ"},
    {css_value_filter, "css_value_filter", "a--b", Content::None, "ZgotmplZ"},
    {css_value_filter, "css_value_filter", "\\41 bc", Content::None, "Abc"},
    {css_value_filter, "css_value_filter", "url(x)", Content::None, "ZgotmplZ"},
    {css_value_filter, "css_value_filter", "url(x);", Content::CSS, "url(x);"},
    {url_escape, "url_escape", "a<b>\"'&\\ /:x`+\n(y)=;{}", Content::None,
     "a%3cb%3e%22%27%26%5c%20%2f%3ax%60%2b%0a%28y%29%3d%3b%7b%7d"},
    {url_escape, "url_escape", SV("\x00\x01\x7f\xff\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9"), Content::None,
     "%00%01%7f%ff%e2%80%a8%e2%80%a9%c3%a9"},
    {url_escape, "url_escape", "", Content::None, ""},
    {url_escape, "url_escape", "a%20b c", Content::URL, "a%20b%20c"},
    {url_normalize, "url_normalize", "a<b>\"'&\\ /:x`+\n(y)=;{}", Content::None,
     "a%3cb%3e%22%27&%5c%20/:x%60+%0a%28y%29=;%7b%7d"},
    {url_normalize, "url_normalize", SV("\x00\x01\x7f\xff\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9"), Content::None,
     "%00%01%7f%ff%e2%80%a8%e2%80%a9%c3%a9"},
    {url_normalize, "url_normalize", "", Content::None, ""},
    {url_normalize, "url_normalize", "%41%zz%", Content::None, "%41%25zz%25"},
    {url_normalize, "url_normalize", "a b", Content::URL, "a%20b"},
};

TEST(Escapers, TableOfInputsAndContentKinds) {
    for (const auto& c : kEscaperCases) {
        // A new string for each row, so that what is compared comes from this one call.
        std::string out;
        c.fn(out, c.in, c.kind);
        EXPECT_EQ(out, c.want) << c.name << " of \"" << c.in << "\"";
    }
}

// What stands before the first colon is taken as the scheme and compared without regard to case,
// unless a slash comes earlier, which is why "/path/with:colon" passes. A question mark does not
// have that effect, so "?a:b" is refused. The replacement starts with "#", which makes the link a
// fragment of the current page. Content marked as a URL skips the check.
TEST(Escapers, UrlFilterKeepsOnlyWebAndMailSchemes) {
    struct {
        std::string_view in;
        Content kind;
        std::string_view want;
    } cases[] = {
        {"javascript:alert(1)", Content::None, "#ZgotmplZ"},
        {"JavaScript:alert(1)", Content::None, "#ZgotmplZ"},
        {" javascript:x", Content::None, "#ZgotmplZ"},
        {"data:text/html,x", Content::None, "#ZgotmplZ"},
        {"?a:b", Content::None, "#ZgotmplZ"},
        {"HTTPS://example.com/", Content::None, "HTTPS://example.com/"},
        {"mailto:a@b.c", Content::None, "mailto:a@b.c"},
        {"/path/with:colon", Content::None, "/path/with:colon"},
        {"relative", Content::None, "relative"},
        {"javascript:ok()", Content::URL, "javascript:ok()"},
    };
    for (const auto& c : cases) {
        std::string out;
        url_filter(out, c.in, c.kind);
        EXPECT_EQ(out, c.want) << c.in;
    }
}

// The list is split at commas and each candidate is judged alone, so a refused one is replaced
// together with its size while its neighbours stay. In "a b.png 1.5x" the part after the first
// space is no plain size, so that candidate goes. Empty candidates keep their commas and spaces.
// Content marked as a URL is a single address: its comma and space become %2c and %20, so it
// cannot split into two candidates.
TEST(Escapers, SrcsetFiltersEachCandidate) {
    struct {
        std::string_view in;
        Content kind;
        std::string_view want;
    } cases[] = {
        {"a.png 1x, b.png 2x", Content::None, "a.png 1x, b.png 2x"},
        {"a.png 1x, javascript:x 2x", Content::None, "a.png 1x,#ZgotmplZ"},
        {"a b.png 1.5x,c.png", Content::None, "#ZgotmplZ,c.png"},
        {" a<b.png 100w ,,", Content::None, " a%3cb.png 100w ,,"},
        {"javascript:x 1x", Content::Srcset, "javascript:x 1x"},
        {"a,b c", Content::URL, "a%2cb%20c"},
    };
    for (const auto& c : cases) {
        std::string out;
        srcset_escape(out, c.in, c.kind);
        EXPECT_EQ(out, c.want) << c.in;
    }
}

struct Rec {
    std::string Name;
    std::uint64_t Size = 0;
};
// Neither field is given a separate JSON key, so the expected output uses the field names
// themselves, in the order of this table.
const RecordField kRecFields[] = {field<&Rec::Name>("Name"), field<&Rec::Size>("Size")};
// The type refers to the table above, and records are built with the type, so both are kept at
// file level where they outlive the values.
const RecordType kRecType{"main.Rec", kRecFields};

TEST(Escapers, JsValuesAreLiteralsThatCannotEndTheScript) {
    Value rec = Value::record(std::make_shared<const Rec>(Rec{"</script>", 3}), kRecType);
    struct {
        Value v;
        std::string_view want;
    } cases[] = {
        {S("</script>\xe2\x80\xa8\"'&"), R"("\u003c/script\u003e\u2028\"'\u0026")"},
        {S("bad\xff"), R"("bad\ufffd")"},
        {Value(-1), " -1 "},
        {Value(2.5), " 2.5 "},
        {Value(1e21), " 1e+21 "},
        {Value(1e-7), " 1e-7 "},
        {Value(true), " true "},
        {Value::nil(), " null "},
        {Value(), " null "},
        {L({S("a"), Value(1), Value::nil()}), R"(["a",1,null])"},
        {M({{"b", Value(2)}, {"a", L({})}}), R"({"a":[],"b":2})"},
        {rec, R"({"Name":"\u003c/script\u003e","Size":3})"},
        {Safe(Content::JS, "f(1)"), "f(1)"},
        {Safe(Content::JSStr, "a\\\"b"), R"("a\"b")"},
        {Safe(Content::HTML, "<b>"), R"("\u003cb\u003e")"},
    };
    for (const auto& c : cases) {
        std::string out;
        // The function takes a span of operands; a span of one keeps the value's own type, whereas
        // several operands are joined into a string.
        js_value_escape(out, std::span<const Value>(&c.v, 1));
        EXPECT_EQ(out, c.want);
    }
}

TEST(Escapers, JsValueOfSeveralOperandsIsOneString) {
    // The three are printed one after the other as a1< and then quoted as one string, so the 1
    // loses its spaces and its number form.
    Value args[] = {S("a"), Value(1), S("<")};
    std::string out;
    js_value_escape(out, args);
    EXPECT_EQ(out, R"("a1\u003c")");
}

// A page runs each value through its context's escapers as one step, which
// passes clean text and integers through without running them; what it writes
// is still what the escapers write one after the other.
TEST(Escapers, OneStepPerContextWritesWhatItsEscapersWouldInTurn) {
    using Steps = std::vector<StringEscaper>;
    // The steps are listed in the order they apply: the innermost language first and the attribute
    // or text around it last. In the other order, the attribute's character references would be
    // encoded again as part of the URL. At the very start of an href the scheme can still be
    // chosen by the value, so url_filter comes first there; after "/u/" it is not needed.
    const struct {
        const char* page;
        Steps steps;  // empty: the JS value escaper
    } contexts[] = {
        {"<p>{{.}}</p>", {html_escape}},
        {"<textarea>{{.}}</textarea>", {rcdata_escape}},
        {"<a title=\"{{.}}\">", {attr_escape}},
        {"<a title={{.}}>", {nospace_escape}},
        {"<a href=\"{{.}}\">", {url_filter, url_normalize, attr_escape}},
        {"<a href=\"/u/{{.}}\">", {url_normalize, attr_escape}},
        {"<a href=\"/u?q={{.}}\">", {url_escape, attr_escape}},
        {"<a href=/u/{{.}}>", {url_normalize, nospace_escape}},
        {"<script>s = \"{{.}}\"</script>", {js_str_escape}},
        {"<a onclick=\"f('{{.}}')\">", {js_str_escape, attr_escape}},
        {"<script>v = {{.}}</script>", {}},
    };
    // The integers include a negative one and the largest 64-bit value. Among the long strings,
    // one has 32 clean bytes before its "<" and another 64 before its "&", so the byte that needs
    // escaping falls just after a multiple of 32. Others need escaping from the first byte or
    // throughout. Add a value here when a shortcut for clean text changes.
    const Value values[] = {
        Value(1287),
        Value(-42),
        Value(std::uint64_t{18446744073709551615u}),
        Value(std::uint8_t{7}),
        Value(true),
        S("aB3dE9x"),
        S("/res/img/a.png"),
        S("https://files.example.org"),
        S("javascript:alert(1)"),
        S("a&b+c d"),
        S("holiday <2024> & \"more\".zip"),
        S("caf\xc3\xa9 \xe2\x80\xa8"),
        S("100%"),
        S(""),
        Safe(Content::URL, "javascript:x"),
        Safe(Content::HTML, "<b>x</b>"),
        // Longer than one or two scans of many bytes, changed only at the end.
        S("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"),
        S("abcdefghijklmnopqrstuvwxyz012345<"),
        S("abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz01&"),
        S("abcdefghijklmnopqrstuvwxyz012345\xe2\x80\xa9"),
        S("&bcdefghijklmnopqrstuvwxyz01234<>\"cdefghijklmnopqrstuvwxyz01234'+"),
        S("<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<"),
        S(SV("a\x00b\x00\x00\xff\xfe <>&'\"+ =`\t\n")),
    };
    for (const auto& c : contexts) {
        std::string page = c.page;
        const std::size_t at = page.find("{{.}}");
        for (const Value& v : values) {
            std::string want;
            // A JS value cannot go through the chain below, because its form depends on its type:
            // 1287 becomes a number between spaces and not a quoted string.
            if (c.steps.empty()) {
                js_value_escape(want, std::span<const Value>(&v, 1));
            } else {
                std::string text;
                print_value(text, v);
                // The kind is read from the value itself, since the printed text no longer carries
                // it.
                Content kind = v.content();
                for (StringEscaper esc : c.steps) {
                    std::string next;
                    // The escaper reads text while it writes next, so the two must be separate
                    // strings until the move.
                    esc(next, text, kind);
                    text = std::move(next);
                    // What the first escaper wrote is plain text to the next one. For "a&b+c d"
                    // after "/u/", url_normalize gives a&b+c%20d and attr_escape turns that into
                    // a&amp;b&#43;c%20d. Passing the kind on would let marked content be stripped
                    // or let through a second time.
                    kind = Content::None;
                }
                want = text;
            }
            // Printed again for the failure message, as the text above has been escaped by now or
            // was not made at all.
            std::string text;
            print_value(text, v);
            // The expected page is the template with the 5 characters of {{.}} replaced by the
            // escaped value. The surrounding markup must therefore come through unchanged, and a
            // context added above has to use text that the escaper leaves as it is. The page is
            // parsed anew for each value, so no result carries over from the one before.
            EXPECT_EQ(esctest::render(page, v), page.substr(0, at) + want + page.substr(at + 5))
                << c.page << " with " << text;
        }
    }
}

}  // namespace
