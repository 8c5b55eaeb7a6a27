/*
 * Appends the text form of values to the caller's string. print_value picks the form by kind and
 * calls itself for the elements of lists, maps and records, so nested data needs no extra buffer.
 * sprint and sprintln lay out several operands and send each one through print_operand, where a
 * missing top-level value becomes "<nil>" instead of "<no value>".
 */
#include "platform/template/print.h"

#include <charconv>
#include <cstdio>

#include "platform/fmt/fmt.h"

namespace platform::tmpl {

void print_value(std::string& out, const Value& v) {
    char buf[32];
    switch (v.kind()) {
        case Value::Kind::Nothing: out += "<no value>"; return;
        case Value::Kind::Nil: out += "<nil>"; return;
        case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
        case Value::Kind::Int: {
            // A 64-bit integer takes at most 20 characters with its sign, so buf can't run out and
            // the result's error code needs no check. to_chars writes no terminator, hence the
            // append by range.
            auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
            out.append(buf, r.ptr);
            return;
        }
        case Value::Kind::Uint: {
            auto r = std::to_chars(buf, buf + sizeof buf, v.as_uint());
            out.append(buf, r.ptr);
            return;
        }
        case Value::Kind::Float: out += fmt::shortest(v.as_float()); return;
        case Value::Kind::String: out += v.as_string(); return;
        case Value::Kind::List: {
            out += '[';
            bool first = true;
            for (const auto& e : v.as_list()) {
                if (!first) out += ' ';
                first = false;
                print_value(out, e);
            }
            out += ']';
            return;
        }
        case Value::Kind::Map: {
            out += "map[";
            bool first = true;
            // The map is sorted by key, so equal maps print alike: b=1 and a=2 give "map[a:2
            // b:1]".
            for (const auto& [k, e] : v.as_map()) {
                if (!first) out += ' ';
                first = false;
                out += k;
                out += ':';
                print_value(out, e);
            }
            out += ']';
            return;
        }
        case Value::Kind::Record: {
            out += '{';
            bool first = true;
            for (const auto& f : v.record_type().fields) {
                if (!first) out += ' ';
                first = false;
                print_value(out, f.get(v.record_object(), v.owner()));
            }
            out += '}';
            return;
        }
        case Value::Kind::Func:
            std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(&v.as_function()));
            out += buf;
            return;
    }
}

namespace {
// Untyped parameters receive a missing value as nil.
void print_operand(std::string& out, const Value& v) {
    if (v.is_nothing())
        out += "<nil>";
    else
        print_value(out, v);
}
}  // namespace

void sprint(std::string& out, std::span<const Value> args) {
    bool prev_string = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        bool is_string = args[i].is_string();
        // The operands 1, 2, "a", 3 give "1 2a3": only the first pair has no string in it.
        if (i > 0 && !is_string && !prev_string) out += ' ';
        print_operand(out, args[i]);
        prev_string = is_string;
    }
}

void sprintln(std::string& out, std::span<const Value> args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ' ';
        print_operand(out, args[i]);
    }
    out += '\n';
}

}  // namespace platform::tmpl
