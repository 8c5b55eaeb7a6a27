// Values and runs shared by the escaper's tests.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/template/set.h"

namespace esctest {

using platform::tmpl::Content;
using platform::tmpl::Value;

// A record whose fields have JSON keys, but for one.
struct Keyed {
    std::string Name;
    int Size = 0;
    std::string Note;
};
inline const platform::tmpl::RecordField kKeyedFields[] = {
    platform::tmpl::field<&Keyed::Name>("Name", "name"),
    platform::tmpl::field<&Keyed::Size>("Size", "size"),
    platform::tmpl::field<&Keyed::Note>("Note"),
};
inline const platform::tmpl::RecordType kKeyedType{"main.Keyed", kKeyedFields};
inline Value K(Keyed k) { return Value::record(std::make_shared<const Keyed>(std::move(k)), kKeyedType); }

inline Value S(std::string_view s) { return Value(std::string(s)); }
inline Value Safe(Content kind, std::string_view s) { return Value::safe(std::string(s), kind); }
inline Value L(std::initializer_list<Value> items) { return Value(platform::tmpl::ValueList(items)); }
inline Value M(std::initializer_list<std::pair<const char*, Value>> items) {
    platform::tmpl::ValueMap m;
    for (const auto& [k, v] : items) m.emplace(k, v);
    return Value(std::move(m));
}

// Output of the page "t", or "ERROR " and the message.
inline std::string render(const platform::tmpl::Set& set, const Value& data, std::string_view page = "t") {
    platform::tmpl::StringWriter w;
    platform::tmpl::Error err = set.execute(w, page, data);
    return err ? "ERROR " + err.message() : w.out;
}

// A set in HTML mode holding text as "t" and, when given, more as "t1".
inline std::string render(std::string_view text, const Value& data, const char* more = nullptr) {
    platform::tmpl::Set set(platform::tmpl::Mode::Html);
    if (auto err = set.parse("t", text)) return "PARSE " + err.message();
    if (more) {
        if (auto err = set.parse("t1", more)) return "PARSE " + err.message();
    }
    return render(set, data);
}

}  // namespace esctest
