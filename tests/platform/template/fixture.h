#pragma once
// Shared data for the engine's tests: a map holding every kind of value,
// and a record type.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/template/set.h"

namespace tmpltest {

struct Rec {
    std::string Name;
    std::uint64_t Size = 0;
    std::uint16_t Days = 0;
    std::int64_t When = 0;
};

inline const platform::tmpl::RecordField kRecFields[] = {
    platform::tmpl::field<&Rec::Name>("Name"),
    platform::tmpl::field<&Rec::Size>("Size"),
    platform::tmpl::field<&Rec::Days>("Days"),
    platform::tmpl::field<&Rec::When>("When"),
};
inline const platform::tmpl::RecordType kRecType{"main.Rec", kRecFields};

inline platform::tmpl::Value rec(Rec r) {
    return platform::tmpl::Value::record(std::make_shared<const Rec>(std::move(r)), kRecType);
}

platform::tmpl::Value sample_data();
platform::tmpl::FuncMap sample_funcs();

struct Case {
    const char* text;
    const char* out;    // what was written, also before an execution error
    const char* error;  // "" when all went well
};

// Parses text as "t" with sample_funcs and executes it with sample_data.
void check_case(const Case& c);

}  // namespace tmpltest
