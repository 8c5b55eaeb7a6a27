#pragma once
// A value read from the configuration file or set as a default: the kinds a
// TOML file can hold, as a tree of its own so that readers of the store need
// no TOML header.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/fmt/arg.h"

namespace larkvault::conf {

class Value {
public:
    enum class Kind { Text, Integer, Float, Boolean, DateTime, Array, Table };
    using Table = std::map<std::string, Value>;  // ordered by key bytes
    using Array = std::vector<Value>;

    Value() : kind_(Kind::Table) {}  // an empty table
    static Value Text(std::string s);
    static Value Integer(std::int64_t n);
    static Value Float(double d);
    static Value Boolean(bool b);
    // `text` is the printed form of the date, time or date-time.
    static Value DateTime(std::string text);
    static Value MakeArray(Array items);
    static Value MakeTable(Table entries);

    Kind kind() const { return kind_; }
    bool is_table() const { return kind_ == Kind::Table; }
    const std::string& text() const { return text_; }  // Text and DateTime
    std::int64_t integer() const { return integer_; }
    double floating() const { return float_; }
    bool boolean() const { return boolean_; }
    const Array& array() const { return array_; }
    const Table& table() const { return table_; }
    Table& table() { return table_; }

    // The accessors' conversions: arrays and tables give "" and false, and a
    // text is true only when it reads as a boolean ("1", "t", "TRUE", ...).
    std::string AsText() const;
    bool AsBool() const;

private:
    Kind kind_;
    std::string text_;
    std::int64_t integer_ = 0;
    double float_ = 0;
    bool boolean_ = false;
    Array array_;
    Table table_;
};

// %v of a value: texts unquoted, floats in shortest form, arrays "[a b]",
// tables "map[k:v]".
platform::fmt::Arg to_fmt_arg(const Value& v);

}  // namespace larkvault::conf
