// The template language: any text through the lexer and parser, and what
// parses executed with hostile data, in text mode and in HTML mode (where the
// escaper prepares each page at its first execution).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/template/set.h"
#include "platform/template/value.h"
#include "platform/template/writer.h"

namespace tmpl = platform::tmpl;

namespace {

struct Rec {
    std::string Name;
    std::int64_t Size = std::numeric_limits<std::int64_t>::min();
};
constexpr tmpl::RecordField kRecFields[] = {tmpl::field<&Rec::Name>("Name"), tmpl::field<&Rec::Size>("Size")};
constexpr tmpl::RecordType kRecType{"fuzz.Rec", kRecFields};

// Values meant to break out of whatever context they land in. Every "<" of
// the texts that are not marked safe is written as `lt`, so that the same data
// can be made tame.
tmpl::Value hostile_data(char lt) {
    auto t = [lt](std::string s) {
        for (char& c : s)
            if (c == '<') c = lt;
        return tmpl::Value(std::move(s));
    };
    auto rec = std::make_shared<Rec>();
    rec->Name = t("<img src=x onerror=alert(1)>").as_string();
    tmpl::ValueMap inner{{"S", t("\"'><script>x</script>")}, {"U", t("javascript:alert(1)")}};
    tmpl::ValueMap m{
        {"S", t("<script>alert('x')</script>&\"'`")},
        {"U", t(" javascript:alert(1)//?a=b&c=d#e")},
        {"C", t("expression(alert(1));}</style>")},
        {"J", t("\\u2028\"; alert(1); //</script><!--")},
        {"Bad", t("\xff\xfe\xc0\x80\xed\xa0\x80")},
        {"Nul", t(std::string("a\0b", 3))},
        {"E", ""},
        {"I", std::numeric_limits<std::int64_t>::min()},
        {"U64", std::numeric_limits<std::uint64_t>::max()},
        {"F", std::numeric_limits<double>::quiet_NaN()},
        {"Inf", -std::numeric_limits<double>::infinity()},
        {"B", true},
        {"Nil", tmpl::Value::nil()},
        {"H", tmpl::Value::safe("<b onclick=x>", tmpl::Content::HTML)},
        {"Url", tmpl::Value::safe("javascript:x", tmpl::Content::URL)},
        {"L", tmpl::ValueList{t("<a>"), 1, tmpl::Value::nil(), tmpl::ValueMap{{"k", t("</textarea>")}}}},
        {"M", inner},
        {"R", tmpl::Value::record(std::shared_ptr<const Rec>(std::move(rec)), kRecType)},
    };
    return tmpl::Value(std::move(m));
}

tmpl::FuncMap hostile_funcs() {
    tmpl::FuncMap f;
    f["fail"] = tmpl::Function::variadic(
        0, [](std::span<const tmpl::Value>) { return tmpl::FuncResult::fail("<failed & said so>"); });
    f["first"] = tmpl::Function::variadic(1, [](std::span<const tmpl::Value> a) { return tmpl::FuncResult(a[0]); });
    f["bgPatternCount"] = tmpl::Function::fixed(
        0, [](std::span<const tmpl::Value>) { return tmpl::FuncResult(static_cast<std::uint8_t>(7)); });
    return f;
}

// Stops runaway output: the execution ends with a write error.
class BoundedWriter final : public tmpl::Writer {
public:
    bool write(std::string_view bytes) override {
        if (out.size() + bytes.size() > (1u << 20)) return false;
        out.append(bytes);
        return true;
    }
    std::string out;
};

std::size_t count(std::string_view text, std::string_view word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// Templates may call themselves, and ranges multiply: recursion that branches
// (two calls, or a call under a range) runs 2^1000 steps without writing a
// byte. Such texts are parsed but not run; the engine's depth limit bounds
// everything else.
bool cheap_to_run(std::string_view text) {
    const std::size_t calls = count(text, "template") + count(text, "block");
    const std::size_t ranges = count(text, "range");
    if (calls > 1) return false;
    if (calls == 1 && ranges > 0) return false;
    return ranges <= 4;
}

bool compares(std::string_view text) {
    for (std::string_view w : {"eq", "ne", "lt", "le", "gt", "ge"})
        if (text.find(w) != std::string_view::npos) return true;
    return false;
}

void run(tmpl::Mode mode, std::string_view text) {
    tmpl::Set set(mode);
    set.add_funcs(hostile_funcs());
    const tmpl::Error err = set.parse("page", text);
    if (err) {
        FUZZ_CHECK(!set.has("page"));
        return;
    }
    if (!cheap_to_run(text)) return;
    static const tmpl::Value data = hostile_data('<');
    static const tmpl::Value tame = hostile_data('x');
    std::size_t runs = 0;
    for (const std::string& name : set.names()) {
        if (++runs > 4) break;
        // Execution is a pure function of page and data: the second run (in
        // HTML mode the first one after the escaper prepared the page, or kept
        // its failure) writes and says exactly what the first did.
        BoundedWriter first, second;
        const tmpl::Error e1 = set.execute(first, name, data);
        const tmpl::Error e2 = set.execute(second, name, data);
        FUZZ_CHECK(e1.message() == e2.message());
        FUZZ_CHECK(first.out == second.out);
        // Escaped, a value never brings a "<" of its own into the page, in any
        // context: the page holds as many as with the tame data. Comparisons
        // could branch on the "<" itself, so texts with them are not judged.
        if (mode == tmpl::Mode::Html && e1.ok() && !compares(text)) {
            BoundedWriter third;
            if (set.execute(third, name, tame).ok()) FUZZ_CHECK(count(first.out, "<") <= count(third.out, "<"));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    run(tmpl::Mode::Text, text);
    run(tmpl::Mode::Html, text);
    return 0;
}
