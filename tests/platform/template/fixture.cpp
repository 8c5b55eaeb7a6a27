/*
 * Builds the data map and function map that templates run against, and checks one template case at
 * a time. Each check parses the text with the functions registered, then executes it on fresh
 * data. A parse error ends the check before execution.
 */
#include "fixture.h"

#include <gtest/gtest.h>

#include <cctype>

namespace tmpltest {

using namespace platform::tmpl;

Value sample_data() {
    ValueMap d;
    d["A"] = 1;
    d["S"] = "str";
    d["E"] = "";
    d["L"] = ValueList{1, 2, 3};
    d["Empty"] = ValueList{};
    // Keys are given out of order so that ranging must sort them: a:1, then b:2.
    d["M"] = ValueMap{{"b", 2}, {"a", 1}};
    // Unlike an absent key, a present nil makes a further field access fail.
    d["N"] = Value::nil();
    d["T"] = true;
    d["F"] = 1.5;
    d["U8"] = std::uint8_t{7};
    d["U"] = std::uint64_t{18446744073709551615ull};
    d["I64"] = std::int64_t{-5};
    d["R"] = rec({"file.txt", 10, 3, -1});
    d["Recs"] = ValueList{rec({"a", 1, 2, 3}), rec({"b", 4, 5, 6})};
    d["Fn"] = Value::function(Function::fixed(0, [](std::span<const Value>) -> FuncResult { return Value("called"); }));
    d["Add"] = Value::function(Function::fixed(
        2, [](std::span<const Value> a) -> FuncResult { return Value::integer(a[0].as_int() + a[1].as_int()); }));
    d["Fail"] = Value::function(
        Function::fixed(0, [](std::span<const Value>) -> FuncResult { return FuncResult::fail("fn failed"); }));
    d["H"] = "<b>x</b>";
    d["Words"] = ValueList{"a", "b", "c"};
    d["Nested"] = ValueMap{{"X", ValueMap{{"Y", "deep"}}}};
    return Value(std::move(d));
}

FuncMap sample_funcs() {
    FuncMap fm;
    fm["upper"] = Function::fixed(1, [](std::span<const Value> a) -> FuncResult {
        std::string s = a[0].is_string() ? std::string(a[0].as_string()) : std::to_string(a[0].as_int());
        // The unsigned char cast is needed because toupper is undefined for negative values other
        // than EOF.
        for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return Value(std::move(s));
    });
    fm["fail"] = Function::fixed(0, [](std::span<const Value>) -> FuncResult { return FuncResult::fail("boom"); });
    return fm;
}

void check_case(const Case& c) {
    SCOPED_TRACE(c.text);
    // A new set per case keeps one case's definitions out of the next.
    Set set;
    set.add_funcs(sample_funcs());
    Error perr = set.parse("t", c.text);
    if (perr) {
        EXPECT_EQ(perr.message(), c.error);
        EXPECT_STREQ(c.out, "") << "parse failed: " << perr.message();
        return;
    }
    StringWriter w;
    Error err = set.execute(w, "t", sample_data());
    // Compared even when execution fails, since text written before the error stays.
    EXPECT_EQ(w.out, c.out);
    EXPECT_EQ(err.message(), c.error);
}

}  // namespace tmpltest
