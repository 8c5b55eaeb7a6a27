/*
 * Builds configuration values of one kind each and converts them for readers. The factories set
 * the kind together with the member that holds the data, and the conversions switch on the kind to
 * pick that member. Nested arrays and tables are turned into formatter arguments by recursion.
 */
#include "larkvault/conf/value.h"

#include <utility>

#include "platform/fmt/fmt.h"

namespace larkvault::conf {

Value Value::Text(std::string s) {
    Value v;
    v.kind_ = Kind::Text;
    v.text_ = std::move(s);
    return v;
}

Value Value::Integer(std::int64_t n) {
    Value v;
    v.kind_ = Kind::Integer;
    v.integer_ = n;
    return v;
}

Value Value::Float(double d) {
    Value v;
    v.kind_ = Kind::Float;
    v.float_ = d;
    return v;
}

Value Value::Boolean(bool b) {
    Value v;
    v.kind_ = Kind::Boolean;
    v.boolean_ = b;
    return v;
}

Value Value::DateTime(std::string text) {
    Value v;
    v.kind_ = Kind::DateTime;
    v.text_ = std::move(text);
    return v;
}

Value Value::MakeArray(Array items) {
    Value v;
    v.kind_ = Kind::Array;
    v.array_ = std::move(items);
    return v;
}

// The kind is not set here because a default-constructed Value is already a table; changing that
// default would break this factory.
Value Value::MakeTable(Table entries) {
    Value v;
    v.table_ = std::move(entries);
    return v;
}

std::string Value::AsText() const {
    switch (kind_) {
        case Kind::Text:
        case Kind::DateTime: return text_;
        case Kind::Integer: return std::to_string(integer_);
        // Floats go through the formatter's helper, while std::to_string would force six decimals,
        // as in 0.500000.
        case Kind::Float: return platform::fmt::plain_decimal(float_);
        case Kind::Boolean: return boolean_ ? "true" : "false";
        case Kind::Array:
        case Kind::Table: return "";
    }
    return "";
}

// Text must match one of the six spellings exactly, so "yes" and "tRUE" are false. An integer is
// true when non-zero, -1 included, but a float is false even at 1.0, as it falls to the default.
bool Value::AsBool() const {
    switch (kind_) {
        case Kind::Text:
            for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
                if (text_ == t) return true;
            }
            return false;
        case Kind::Integer: return integer_ != 0;
        case Kind::Boolean: return boolean_;
        default: return false;
    }
}

platform::fmt::Arg to_fmt_arg(const Value& v) {
    using platform::fmt::Arg;
    switch (v.kind()) {
        case Value::Kind::Text: return Arg(v.text());
        case Value::Kind::DateTime: return Arg(v.text()).with_type_name("time.Time");
        case Value::Kind::Integer: return Arg(static_cast<long long>(v.integer()));
        case Value::Kind::Float: return Arg(v.floating());
        case Value::Kind::Boolean: return Arg(v.boolean());
        case Value::Kind::Array: {
            std::vector<Arg> items;
            items.reserve(v.array().size());
            for (const auto& item : v.array()) items.push_back(to_fmt_arg(item));
            return Arg::list(std::move(items));
        }
        case Value::Kind::Table: {
            std::vector<std::pair<Arg, Arg>> entries;
            // The map iterates in key order, so the entries are handed over sorted.
            for (const auto& [key, item] : v.table()) entries.emplace_back(Arg(key), to_fmt_arg(item));
            return Arg::map(std::move(entries)).with_type_name("map[string]interface {}");
        }
    }
    return Arg();
}

}  // namespace larkvault::conf
