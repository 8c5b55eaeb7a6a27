/*
 * Turns template values into JavaScript source text. js_value_escape settles the content kinds
 * that are already JavaScript by itself and sends other values through json_value, which walks
 * lists, maps and records recursively and leaves strings to json_string and floats to json_float.
 * All of them append to the caller's buffer as they go, so a failure deep inside a value leaves
 * half a literal behind. The helpers report it with false and a message, and js_value_escape alone
 * cuts the buffer back and writes the replacement.
 */
#include "platform/template/escape/js_value.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "platform/template/print.h"
#include "platform/text/ascii.h"
#include "platform/text/utf8.h"

namespace platform::tmpl::escape {

namespace {

// Copies unchanged bytes in runs: plain marks where the current run starts, and flush(i) appends
// it up to i just before a replacement is written. Each replacement must then move plain past the
// input it stands for, or those bytes would be written a second time.
void json_string(std::string& out, std::string_view s) {
    out += '"';
    std::size_t plain = 0;
    auto flush = [&](std::size_t i) { out.append(s.substr(plain, i - plain)); };
    for (std::size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            const char* rep = nullptr;
            char buf[7];
            switch (b) {
                case '"': rep = "\\\""; break;
                case '\\': rep = "\\\\"; break;
                case '\n': rep = "\\n"; break;
                case '\r': rep = "\\r"; break;
                case '\t': rep = "\\t"; break;
                default:
                    // Markup characters are escaped too, so that the literal cannot
                    // close the script element it stands in.
                    if (b < 0x20 || b == '<' || b == '>' || b == '&') {
                        buf[0] = '\\';
                        buf[1] = 'u';
                        buf[2] = '0';
                        buf[3] = '0';
                        buf[4] = text::kLowerHex[b >> 4];
                        buf[5] = text::kLowerHex[b & 15];
                        buf[6] = 0;
                        rep = buf;
                    }
            }
            if (rep) {
                flush(i);
                out += rep;
                plain = i + 1;
            }
            ++i;
            continue;
        }
        const auto [cp, n, valid] = text::decode_rune_at(s, i);
        // U+2028 and U+2029 are legal in JSON strings, but older JavaScript engines take them as
        // line ends, which would break the literal. Invalid UTF-8 becomes the replacement
        // character, and the n bytes the decoder reported are skipped.
        if (!valid || cp == 0x2028 || cp == 0x2029) {
            flush(i);
            out += !valid ? "\\ufffd" : (cp == 0x2028 ? "\\u2028" : "\\u2029");
            plain = i + n;
        }
        i += n;
    }
    flush(s.size());
    out += '"';
}

// A float as JSON writes it: plain digits, or exponent form outside
// [1e-6, 1e21).
bool json_float(std::string& out, double v, bool single) {
    if (std::isnan(v) || std::isinf(v)) return false;
    char buf[64];
    double a = std::fabs(v);
    // A float32 is compared with float32 limits. The float nearest to 1e-6 is slightly below the
    // double 1e-6, so with the double limit it would wrongly switch to exponent form. Zero is
    // excluded because it is below either limit.
    bool exp = a != 0 && (single ? (a < 1e-6f || a >= 1e21f) : (a < 1e-6 || a >= 1e21));
    auto fmt = exp ? std::chars_format::scientific : std::chars_format::fixed;
    // Narrowing back to float gives the shortest digits for that type: 0.1f prints as 0.1, not
    // 0.10000000149011612.
    std::to_chars_result r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), fmt)
                                    : std::to_chars(buf, buf + sizeof buf, v, fmt);
    std::string s(buf, r.ptr);
    if (exp) {
        // "1e-07" is written "1e-7".
        std::size_t n = s.size();
        if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    }
    out += s;
    return true;
}

// Appends v as JSON; false with *what set when v has no JSON form.
bool json_value(std::string& out, const Value& v, std::string* what, int depth) {
    // Bounds the recursion: the outermost value has depth 0, so depth 200 is still written and 201
    // fails.
    if (depth > 200) {
        *what = "json: value nested too deeply";
        return false;
    }
    switch (v.kind()) {
        case Value::Kind::Nothing:
        case Value::Kind::Nil: out += "null"; return true;
        case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; return true;
        case Value::Kind::Int:
        case Value::Kind::Uint: print_value(out, v); return true;
        case Value::Kind::Float:
            if (!json_float(out, v.as_float(), v.num_type() == NumType::Float32)) {
                std::string num;
                print_value(num, v);
                *what = "json: unsupported value: " + num;
                return false;
            }
            return true;
        case Value::Kind::String: json_string(out, v.as_string()); return true;
        case Value::Kind::List: {
            out += '[';
            bool first = true;
            for (const Value& e : v.as_list()) {
                if (!first) out += ',';
                first = false;
                if (!json_value(out, e, what, depth + 1)) return false;
            }
            out += ']';
            return true;
        }
        case Value::Kind::Map: {
            out += '{';
            bool first = true;
            for (const auto& [k, e] : v.as_map()) {
                if (!first) out += ',';
                first = false;
                json_string(out, k);
                out += ':';
                if (!json_value(out, e, what, depth + 1)) return false;
            }
            out += '}';
            return true;
        }
        case Value::Kind::Record: {
            out += '{';
            bool first = true;
            for (const RecordField& f : v.record_type().fields) {
                if (!first) out += ',';
                first = false;
                json_string(out, f.json_name());
                out += ':';
                // Every field is written, so a nil one appears as null rather than being left out.
                if (!json_value(out, f.get(v.record_object(), v.owner()), what, depth + 1)) return false;
            }
            out += '}';
            return true;
        }
        case Value::Kind::Func: *what = "json: unsupported type: " + v.type_name(); return false;
    }
    return false;
}

bool is_js_ident_part(unsigned char c) { return text::is_alnum(c) || c == '_' || c == '$'; }

}  // namespace

void js_value_escape(std::string& out, std::span<const Value> args) {
    std::string what;
    bool ok;
    // The buffer may already hold earlier output; the rollback and the padding below touch only
    // what comes after this point.
    const std::size_t start = out.size();
    if (args.size() == 1) {
        const Value& v = args[0];
        if (v.content() == Content::JS) {
            out.append(v.as_string());
            return;
        }
        if (v.content() == Content::JSStr) {
            out += '"';
            out.append(v.as_string());
            out += '"';
            return;
        }
        ok = json_value(out, v, &what, 0);
    } else {
        std::string text;
        sprint(text, args);
        json_string(out, text);
        ok = true;
    }
    if (!ok) {
        // The failure shows in the page as a comment, the value as null.
        out.resize(start);
        std::string msg = what;
        for (std::size_t p = msg.find("*/"); p != std::string::npos; p = msg.find("*/", p)) msg.replace(p, 2, "* /");
        out += " /* " + msg + " */null ";
        return;
    }
    // The JSON is written in place; a value that starts or ends like a name
    // gets spaces so that it cannot run into the code around it.
    if (out.size() > start && (is_js_ident_part(static_cast<unsigned char>(out[start])) ||
                               is_js_ident_part(static_cast<unsigned char>(out.back())))) {
        // One name-like end is enough to pad both sides: -5 ends in a digit and becomes " -5 ",
        // while [1] stays unpadded.
        out.insert(start, 1, ' ');
        out += ' ';
    }
}

}  // namespace platform::tmpl::escape
