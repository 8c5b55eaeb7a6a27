// The value model: default print forms, type names as messages show them,
// truth, and strings that stay valid after their record is dropped.
#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/template/print.h"

namespace {

using namespace platform::tmpl;

// Each row checks one value three ways: its printed form, its type name and its truth. Zero
// numbers, the empty string, the empty list, nil and the missing value are false; a record is
// true.
TEST(TemplateValue, PrintFormsTypeNamesAndTruth) {
    struct Row {
        Value v;
        const char* printed;
        const char* type;
        bool truth;
    };
    // Map keys print in sorted order, not in the order given: the map is built with "z" first and
    // shows "B" first, capitals sorting before small letters.
    const Row rows[] = {
        {Value(), "<no value>", "<invalid>", false},
        {Value::nil(), "<nil>", "<nil>", false},
        {Value(true), "true", "bool", true},
        {Value(0), "0", "int", false},
        {Value(std::uint8_t{200}), "200", "uint8", true},
        {Value(std::uint16_t{65535}), "65535", "uint16", true},
        {Value(std::int64_t{-9}), "-9", "int64", true},
        {Value(std::uint64_t{18446744073709551615ull}), "18446744073709551615", "uint64", true},
        {Value(0.0), "0", "float64", false},
        {Value(1e21), "1e+21", "float64", true},
        {Value(""), "", "string", false},
        {Value::safe("<b>", Content::HTML), "<b>", "template.HTML", true},
        {Value::safe("a=b", Content::URL), "a=b", "template.URL", true},
        {Value(ValueList{}), "[]", "[]interface {}", false},
        {Value(ValueList{1, "a", Value::nil(), ValueList{2}}), "[1 a <nil> [2]]", "[]interface {}", true},
        {Value(ValueMap{{"z", 1}, {"B", Value(ValueMap{})}}), "map[B:map[] z:1]", "map[string]interface {}", true},
        {tmpltest::rec({"n", 1, 2, -3}), "{n 1 2 -3}", "main.Rec", true},
    };
    for (const auto& r : rows) {
        std::string s;
        print_value(s, r.v);
        EXPECT_EQ(s, r.printed);
        EXPECT_EQ(r.v.type_name(), r.type) << r.printed;
        EXPECT_EQ(truth(r.v), r.truth) << r.printed;
    }
}

TEST(TemplateValue, SprintSpacesOnlyBetweenNonStrings) {
    std::string s;
    const Value args[] = {Value(1), Value(2), Value("a"), Value(3), Value::safe("h", Content::HTML), Value(), Value(4)};
    // A blank goes between two neighbours only when neither is a string, and safe HTML counts as a
    // string: "1 2", then "a3h" with none. The missing value prints as "<nil>" here, while
    // print_value above gives "<no value>".
    sprint(s, args);
    EXPECT_EQ(s, "1 2a3h<nil> 4");
    s.clear();
    // Here every pair of neighbours gets a blank, strings included, and a line break ends the
    // text.
    sprintln(s, args);
    EXPECT_EQ(s, "1 2 a 3 h <nil> 4\n");
}

TEST(TemplateValue, FieldStringsKeepTheirRecordAlive) {
    Value name;
    {
        // r is gone at the end of this block, while name is read after it. A hundred characters
        // are too many for the inline buffer of the usual std::string, so the text lives on the
        // heap.
        Value r = tmpltest::rec({std::string(100, 'x'), 0, 0, 0});
        // The owner is handed along with the raw object so that the field's value can hold on to
        // the record its text belongs to.
        name = r.record_type().find("Name")->get(r.record_object(), r.owner());
    }
    EXPECT_EQ(name.as_string(), std::string(100, 'x'));
}

// A record field that holds a record: the fields after it are read from a
// value made while reading the chain, in every kind of action.
struct Outer {
    Value Inner;
    std::string Title;
};
// Has to come before kOuterType, whose initializer uses this array.
const RecordField kOuterFields[] = {field<&Outer::Inner>("Inner"), field<&Outer::Title>("Title")};
const RecordType kOuterType{"main.Outer", kOuterFields};

TEST(TemplateValue, FieldsOfARecordInsideARecord) {
    Value outer = Value::record(std::make_shared<const Outer>(Outer{tmpltest::rec({"a<b", 7, 0, 0}), "t"}), kOuterType);
    // The same record is reached three ways, once as "O" and twice through the list, so the range
    // below prints its part twice.
    const Value data(ValueMap{{"O", outer}, {"L", Value(ValueList{outer, outer})}});
    const char* text =
        "{{.O.Inner.Name}} {{.O.Inner.Size}} {{if .O.Inner.Name}}y{{end}} {{with .O.Inner}}{{.Name}}{{end}} "
        "{{.O.Title}} {{range .L}}{{.Inner.Name}}{{$.O.Inner.Size}}{{end}} {{printf \"%v\" .O.Inner.Name}}";
    // With no blank in the loop body, the two rounds join to "a<b7a<b7"; "$" still means the whole
    // data inside the loop. Html mode differs only in the escaped "<".
    const struct {
        Mode mode;
        const char* want;
    } cases[] = {
        {Mode::Text, "a<b 7 y a<b t a<b7a<b7 a<b"},
        {Mode::Html, "a&lt;b 7 y a&lt;b t a&lt;b7a&lt;b7 a&lt;b"},
    };
    for (const auto& c : cases) {
        Set set(c.mode);
        ASSERT_FALSE(set.parse("t", text));
        // The second run of the same set must print the same text; in Html mode, for instance, "<"
        // must still be escaped exactly once.
        for (int run = 0; run < 2; ++run) {
            StringWriter w;
            EXPECT_FALSE(set.execute(w, "t", data));
            EXPECT_EQ(w.out, c.want);
        }
    }
}

}  // namespace
