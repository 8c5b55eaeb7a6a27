/*
 * Implements the functions a template can call by name: comparisons, indexing and slicing, length,
 * printing, escaping and calls of function values. A lookup by name yields the function together
 * with its argument limits, and the caller has to enforce those limits first, since the functions
 * read their required arguments without checking that they exist. A failure is reported by filling
 * the error string and returning an empty Value. That string must be empty on entry, because the
 * comparisons take any text in it as a failure. Printing goes through a shared formatter, and the
 * escapers first reduce their operands to one string.
 */
#include "platform/template/builtins.h"

#include <array>
#include <cstdio>

#include "platform/fmt/fmt.h"
#include "platform/template/print.h"
#include "platform/text/html.h"
#include "platform/text/quote.h"
#include "platform/text/utf8.h"
#include "platform/url/escape.h"

namespace platform::tmpl::builtins {

namespace {

using Kind = Value::Kind;

// A missing value and nil behave alike in comparisons and lookups.
bool absent(const Value& v) { return v.is_nothing() || v.is_nil(); }

// The kinds that have a comparison by value. Nil, missing values, lists, maps, records and
// functions all fall under Invalid and are told apart later.
enum class Basic { Invalid, Bool, Int, Uint, Float, String };

Basic basic(const Value& v) {
    switch (v.kind()) {
        case Kind::Bool: return Basic::Bool;
        case Kind::Int: return Basic::Int;
        case Kind::Uint: return Basic::Uint;
        case Kind::Float: return Basic::Float;
        case Kind::String: return Basic::String;
        default: return Basic::Invalid;
    }
}

// Used for two basic kinds that don't mix, such as a string and an integer, while the next one is
// for operands that have no order.
constexpr const char* kIncompatible = "incompatible types for comparison";
constexpr const char* kBadType = "invalid type for comparison";

// Compares two values of one basic kind, or integers of either sign.
// Returns false with error set when they can't be compared.
bool equal(const Value& a, const Value& b, std::string& error) {
    Basic ka = basic(a), kb = basic(b);
    if (ka != kb) {
        // The sign is tested before the cast: -1 cast to unsigned would be 2^64-1 and would equal
        // that unsigned value.
        if (ka == Basic::Int && kb == Basic::Uint)
            return a.as_int() >= 0 && static_cast<std::uint64_t>(a.as_int()) == b.as_uint();
        if (ka == Basic::Uint && kb == Basic::Int)
            return b.as_int() >= 0 && a.as_uint() == static_cast<std::uint64_t>(b.as_int());
        // Comparing nil with a number or string is simply unequal, not an error, so a template can
        // test an optional value.
        if (!absent(a) && !absent(b)) error = kIncompatible;
        return false;
    }
    switch (ka) {
        case Basic::Bool: return a.as_bool() == b.as_bool();
        case Basic::Int: return a.as_int() == b.as_int();
        case Basic::Uint: return a.as_uint() == b.as_uint();
        case Basic::Float: return a.as_float() == b.as_float();
        case Basic::String: return a.as_string() == b.as_string();
        case Basic::Invalid: break;
    }
    // Both sides are non-basic from here on. Two absent values are equal; an absent one against a
    // list, map, record or function is unequal without an error.
    if (absent(a) || absent(b)) return absent(a) == absent(b);
    // Records are compared by identity, the same object under the same type, not field by field.
    // Two records with equal contents are therefore unequal.
    if (a.kind() == Kind::Record && b.kind() == Kind::Record)
        return a.record_object() == b.record_object() && &a.record_type() == &b.record_type();
    // Lists, maps and functions end here, even when a list is compared with itself.
    error = "non-comparable types " + a.type_name() + " and " + b.type_name();
    return false;
}

bool less(const Value& a, const Value& b, std::string& error) {
    Basic ka = basic(a), kb = basic(b);
    // Stricter than equal: an absent operand is an error here, since nil has no place in an order.
    if (ka == Basic::Invalid || kb == Basic::Invalid) {
        error = kBadType;
        return false;
    }
    if (ka != kb) {
        // A negative number is below any unsigned one, so it is settled before the cast, which
        // would turn it into a huge value.
        if (ka == Basic::Int && kb == Basic::Uint)
            return a.as_int() < 0 || static_cast<std::uint64_t>(a.as_int()) < b.as_uint();
        // The mirror case: nothing unsigned is below a negative number.
        if (ka == Basic::Uint && kb == Basic::Int)
            return b.as_int() >= 0 && a.as_uint() < static_cast<std::uint64_t>(b.as_int());
        error = kIncompatible;
        return false;
    }
    switch (ka) {
        // Booleans can be tested for equality but have no order.
        case Basic::Bool: error = kBadType; return false;
        case Basic::Int: return a.as_int() < b.as_int();
        case Basic::Uint: return a.as_uint() < b.as_uint();
        case Basic::Float: return a.as_float() < b.as_float();
        // Strings are ordered by their bytes, so "Z" comes before "a".
        case Basic::String: return a.as_string() < b.as_string();
        case Basic::Invalid: break;
    }
    return false;
}

Value b_eq(std::span<const Value> a, std::string& err) {
    // The table lets eq through with one argument, so the count is checked here, with a message of
    // its own.
    if (a.size() < 2) {
        err = "missing argument for comparison";
        return {};
    }
    // The first argument is compared with each later one until one matches. Operands after a match
    // are not looked at: eq 1 1 "x" is true, while eq 1 "x" 1 fails on the string.
    for (std::size_t i = 1; i < a.size(); ++i) {
        bool t = equal(a[0], a[i], err);
        if (!err.empty()) return {};
        if (t) return Value(true);
    }
    return Value(false);
}

Value b_ne(std::span<const Value> a, std::string& err) {
    bool t = equal(a[0], a[1], err);
    return err.empty() ? Value(!t) : Value();
}

Value b_lt(std::span<const Value> a, std::string& err) {
    bool t = less(a[0], a[1], err);
    return err.empty() ? Value(t) : Value();
}

// Built from less and then equal. The second test runs only if the first gave false without an
// error, so an error from less is the one reported.
Value b_le(std::span<const Value> a, std::string& err) {
    bool t = less(a[0], a[1], err);
    if (!err.empty()) return {};
    if (t) return Value(true);
    t = equal(a[0], a[1], err);
    return err.empty() ? Value(t) : Value();
}

Value b_gt(std::span<const Value> a, std::string& err) {
    Value le = b_le(a, err);
    // The result is read as a boolean only when there was no error, because on failure b_le
    // returns an empty Value.
    return err.empty() ? Value(!le.as_bool()) : Value();
}

Value b_ge(std::span<const Value> a, std::string& err) {
    bool t = less(a[0], a[1], err);
    // At or above is taken as not below, so one comparison is enough.
    return err.empty() ? Value(!t) : Value();
}

Value b_not(std::span<const Value> a, std::string&) { return Value(!truth(a[0])); }

Value b_len(std::span<const Value> a, std::string& err) {
    const Value& v = a[0];
    switch (v.kind()) {
        // Counts bytes, not characters: "é" in UTF-8 has length 2.
        case Kind::String: return Value(static_cast<int>(v.as_string().size()));
        case Kind::List: return Value(static_cast<int>(v.as_list().size()));
        case Kind::Map: return Value(static_cast<int>(v.as_map().size()));
        case Kind::Nothing:
        case Kind::Nil: err = "len of nil pointer"; return {};
        default: err = "len of type " + v.type_name(); return {};
    }
}

// An index into a list or string of size n, n itself included (the end of a
// slice).
bool index_arg(const Value& i, std::size_t n, std::int64_t& x, std::string& err) {
    if (i.kind() == Kind::Int) {
        x = i.as_int();
    } else if (i.kind() == Kind::Uint) {
        // An unsigned value too large for int64 becomes negative here and is caught by the range
        // check below: 2^64-1 is reported as index -1.
        x = static_cast<std::int64_t>(i.as_uint());
    } else if (absent(i)) {
        err = "cannot index slice/array with nil";
        return false;
    } else {
        err = "cannot index slice/array with type " + i.type_name();
        return false;
    }
    // The cast is reached only for x of zero or more, so it can't wrap. With n = 3, the values 0
    // to 3 pass and 4 fails; callers that read an element must reject n themselves.
    if (x < 0 || static_cast<std::uint64_t>(x) > n) {
        err = "index out of range: " + std::to_string(x);
        return false;
    }
    return true;
}

Value b_index(std::span<const Value> a, std::string& err) {
    // A working value that each index replaces with the element found. With no index at all the
    // argument comes back as it is.
    Value item = a[0];
    if (absent(item)) {
        err = "index of untyped nil";
        return {};
    }
    // Indexes apply from left to right, each to the result of the one before: index m "a" 2 takes
    // key "a" of m and then element 2 of that.
    for (std::size_t k = 1; k < a.size(); ++k) {
        const Value& idx = a[k];
        std::int64_t x = 0;
        switch (item.kind()) {
            // The starting value was checked above, so this is for an element found along the way
            // that is nil or missing while indexes remain.
            case Kind::Nil:
            case Kind::Nothing: err = "index of nil pointer"; return {};
            case Kind::List:
                if (!index_arg(idx, item.as_list().size(), x, err)) return {};
                // One past the end passes the index check and fails the element read.
                if (static_cast<std::size_t>(x) == item.as_list().size()) {
                    err = "reflect: slice index out of range";
                    return {};
                }
                // The new Value is built before the assignment replaces item, so the list is still
                // there while its element is read.
                item = Value(item.as_list()[static_cast<std::size_t>(x)]);
                break;
            case Kind::String:
                if (!index_arg(idx, item.as_string().size(), x, err)) return {};
                if (static_cast<std::size_t>(x) == item.as_string().size()) {
                    err = "reflect: string index out of range";
                    return {};
                }
                // Yields the byte as a number, not a one-character string: index "abc" 1 is 98.
                item = Value(static_cast<std::uint8_t>(item.as_string()[static_cast<std::size_t>(x)]));
                break;
            case Kind::Map: {
                // Maps are keyed by strings only. Numbers are not converted, so a numeric index
                // into a map is an error.
                if (absent(idx)) {
                    err = "value is nil; should be of type string";
                    return {};
                }
                if (!idx.is_string()) {
                    err = "value has type " + idx.type_name() + "; should be string";
                    return {};
                }
                const ValueMap& m = item.as_map();
                auto it = m.find(idx.as_string());
                // A key that isn't there is no error: the result is an empty Value, which a
                // template can test. Indexing further is what can fail.
                item = it == m.end() ? Value() : Value(it->second);
                break;
            }
            default: err = "can't index item of type " + item.type_name(); return {};
        }
    }
    return item;
}

Value b_slice(std::span<const Value> a, std::string& err) {
    const Value& item = a[0];
    if (absent(item)) {
        err = "slice of untyped nil";
        return {};
    }
    // The number of bounds given, from none to three; the first argument is the item itself.
    std::size_t n = a.size() - 1;
    if (n > 3) {
        err = "too many slice indexes: " + std::to_string(n);
        return {};
    }
    std::size_t len = 0;
    if (item.is_string()) {
        // The third bound is accepted for lists only.
        if (n == 3) {
            err = "cannot 3-index slice a string";
            return {};
        }
        len = item.as_string().size();
    } else if (item.kind() == Kind::List) {
        len = item.as_list().size();
    } else {
        err = "can't slice item of type " + item.type_name();
        return {};
    }
    // Bounds left out keep these defaults, the start and the full length. For a list of 5, slice l
    // 2 gives {2, 5, 5}, that is, elements 2 to 4.
    std::array<std::int64_t, 3> idx{0, static_cast<std::int64_t>(len), static_cast<std::int64_t>(len)};
    // index_arg lets a bound equal the length, so slicing at the very end gives an empty result,
    // not an error.
    for (std::size_t k = 0; k < n; ++k)
        if (!index_arg(a[k + 1], len, idx[k], err)) return {};
    // Each bound is within range by now, but their order isn't checked yet. It must hold before
    // the subtraction below, which would wrap around for 3 and 1.
    if (idx[0] > idx[1]) {
        err = "invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]);
        return {};
    }
    // The third bound is only checked. It doesn't change which elements are returned.
    if (n == 3 && idx[1] > idx[2]) {
        err = "invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]);
        return {};
    }
    auto from = static_cast<std::size_t>(idx[0]), to = static_cast<std::size_t>(idx[1]);
    // Bounds count bytes: slice "abcdef" 1 3 is "bc", and a bound may fall inside a multi-byte
    // character. The owner and content kind are passed on, so the piece keeps the marking of the
    // string it came from.
    if (item.is_string())
        return Value::borrowed(item.as_string().substr(from, to - from), item.owner(), item.content());
    const ValueList& l = item.as_list();
    // The selected elements go into a new list, so the result doesn't depend on the source list.
    return Value(ValueList(l.begin() + static_cast<std::ptrdiff_t>(from), l.begin() + static_cast<std::ptrdiff_t>(to)));
}

Value b_print(std::span<const Value> a, std::string&) {
    std::string s;
    sprint(s, a);
    return Value(std::move(s));
}

Value b_println(std::span<const Value> a, std::string&) {
    std::string s;
    sprintln(s, a);
    return Value(std::move(s));
}

// Turns a template value into a formatter argument, going down into lists, maps and records. Nil
// and missing values both become an empty argument.
fmt::Arg to_arg(const Value& v) {
    switch (v.kind()) {
        case Kind::Nothing:
        case Kind::Nil: return fmt::Arg();
        case Kind::Bool: return fmt::Arg(v.as_bool());
        case Kind::Int: {
            fmt::Arg r(static_cast<long long>(v.as_int()));
            // The type name is attached only when the number isn't the 64-bit type, as with the
            // unsigned and float cases below. Without it the formatter would have no sign of the
            // narrower type.
            if (v.num_type() != NumType::Int64) r.with_type_name(v.type_name());
            return r;
        }
        case Kind::Uint: {
            fmt::Arg r(static_cast<unsigned long long>(v.as_uint()));
            if (v.num_type() != NumType::Uint64) r.with_type_name(v.type_name());
            return r;
        }
        case Kind::Float: {
            fmt::Arg r(v.as_float());
            if (v.num_type() != NumType::Float64) r.with_type_name(v.type_name());
            return r;
        }
        case Kind::String: {
            fmt::Arg r(v.as_string());
            // Strings marked with a content kind carry their own type name; plain ones do not.
            if (v.content() != Content::None) r.with_type_name(v.type_name());
            return r;
        }
        case Kind::List: {
            std::vector<fmt::Arg> items;
            for (const auto& e : v.as_list()) items.push_back(to_arg(e));
            return fmt::Arg::list(std::move(items)).with_type_name(v.type_name());
        }
        case Kind::Map: {
            std::vector<std::pair<fmt::Arg, fmt::Arg>> entries;
            for (const auto& [k, e] : v.as_map()) entries.emplace_back(fmt::Arg(k), to_arg(e));
            return fmt::Arg::map(std::move(entries)).with_type_name(v.type_name());
        }
        case Kind::Record: {
            std::vector<std::pair<std::string, fmt::Arg>> fields;
            // Fields follow the order of the type's field list. Each getter receives the record's
            // owner along with the object.
            for (const auto& f : v.record_type().fields)
                fields.emplace_back(std::string(f.name), to_arg(f.get(v.record_object(), v.owner())));
            return fmt::Arg::record(std::move(fields)).with_type_name(v.type_name());
        }
        case Kind::Func: {
            std::string s;
            print_value(s, v);
            // The text is made now and captured by value, so the argument doesn't refer back to v.
            // The verb is ignored: a function prints the same under each one.
            return fmt::Arg::custom([s](std::string& out, char) { out += s; }, "func");
        }
    }
    return fmt::Arg();
}

Value b_printf(std::span<const Value> a, std::string& err) {
    // Reading a[0] relies on the table's minimum of one argument.
    if (!a[0].is_string()) {
        // The format parameter is a string; anything else doesn't fit it.
        err = "wrong type for value; expected string; got " + a[0].type_name();
        return {};
    }
    std::vector<fmt::Arg> args;
    args.reserve(a.size() - 1);
    // The format is left out, so its first verb takes a[1].
    for (std::size_t i = 1; i < a.size(); ++i) args.push_back(to_arg(a[i]));
    std::string s;
    fmt::append(s, a[0].as_string(), args);
    return Value(std::move(s));
}

// The text that html, js and urlquery escape: a single string as it is,
// else the operands printed, a missing value as "<no value>".
std::string eval_args(std::span<const Value> a) {
    // The direct path is for plain strings only. One marked with a content kind goes through the
    // printing path below, as do several operands.
    if (a.size() == 1 && a[0].is_string() && a[0].content() == Content::None) return std::string(a[0].as_string());
    // The arguments are read-only, so absent ones are replaced in a copy.
    std::vector<Value> p(a.begin(), a.end());
    for (auto& v : p)
        if (absent(v)) v = Value("<no value>");
    std::string s;
    sprint(s, p);
    return s;
}

Value b_html(std::span<const Value> a, std::string&) {
    std::string s;
    // NUL as U+FFFD, as a browser would show it.
    platform::text::append_html_escaped(s, eval_args(a), platform::text::HtmlNul::Replace);
    return Value(std::move(s));
}

Value b_js(std::span<const Value> a, std::string&) {
    std::string s;
    js_escape(s, eval_args(a));
    return Value(std::move(s));
}

Value b_urlquery(std::span<const Value> a, std::string&) {
    std::string s;
    query_escape(s, eval_args(a));
    return Value(std::move(s));
}

Value b_call(std::span<const Value> a, std::string& err) {
    const Value& fn = a[0];
    if (absent(fn)) {
        err = "call of nil";
        return {};
    }
    if (fn.kind() != Kind::Func) {
        err = "non-function of type " + fn.type_name();
        return {};
    }
    const Function& f = fn.as_function();
    std::size_t n = a.size() - 1;
    // A negative maximum means there is no upper limit, leaving only the minimum to check. It must
    // also be kept away from the cast below, which would make it a huge number.
    if (f.max_args < 0 && n < static_cast<std::size_t>(f.min_args)) {
        err = "wrong number of args: got " + std::to_string(n) + " want at least " + std::to_string(f.min_args);
        return {};
    }
    if (f.max_args >= 0 && (n < static_cast<std::size_t>(f.min_args) || n > static_cast<std::size_t>(f.max_args))) {
        err = "wrong number of args: got " + std::to_string(n) + " want " + std::to_string(f.max_args);
        return {};
    }
    // The function value itself is dropped: the callee sees only its own arguments.
    std::vector<Value> args(a.begin() + 1, a.end());
    // Missing arguments become nil, so the callee has one form of absence to deal with instead of
    // two.
    for (auto& v : args)
        if (v.is_nothing()) v = Value::nil();
    FuncResult r = f.impl(args);
    // An error from the callee is passed on as this call's error, and its value is discarded.
    if (!r.ok()) {
        err = r.error;
        return {};
    }
    return r.value;
}

// One name with its function and argument limits. The limits count the arguments after the name,
// and a max of -1 means no upper limit.
struct Entry {
    std::string_view name;
    Builtin fn;
    int min, max;
};

// The size must be kept equal to the number of rows. Too many rows don't compile, but too few
// would leave entries with an empty name and a null function.
constexpr std::array<Entry, 17> kTable = {{
    {"call", b_call, 1, -1},
    {"html", b_html, 0, -1},
    {"index", b_index, 1, -1},
    {"slice", b_slice, 1, -1},
    {"js", b_js, 0, -1},
    {"len", b_len, 1, 1},
    {"not", b_not, 1, 1},
    {"print", b_print, 0, -1},
    {"printf", b_printf, 1, -1},
    {"println", b_println, 0, -1},
    {"urlquery", b_urlquery, 0, -1},
    {"eq", b_eq, 1, -1},
    {"ge", b_ge, 2, 2},
    {"gt", b_gt, 2, 2},
    {"le", b_le, 2, 2},
    {"lt", b_lt, 2, 2},
    {"ne", b_ne, 2, 2},
}};

}  // namespace

// The two limits are written only on a hit. For an unknown name they keep their old values and the
// result is null, so test the result first.
Builtin find(std::string_view name, int& min_args, int& max_args) {
    for (const auto& e : kTable)
        if (e.name == name) {
            min_args = e.min;
            max_args = e.max;
            return e.fn;
        }
    return nullptr;
}

void js_escape(std::string& out, std::string_view s) {
    char buf[16];
    // The header has no increment: each path through the body must move i forward itself, or the
    // loop won't end.
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Quotes and the backslash are escaped for use inside a script string. The angle brackets,
        // '&' and '=' get their code form, so text such as "</script>" no longer appears literally
        // in the output.
        switch (c) {
            case '\\':
                out += "\\\\";
                ++i;
                continue;
            case '\'':
                out += "\\'";
                ++i;
                continue;
            case '"':
                out += "\\\"";
                ++i;
                continue;
            case '<':
                out += "\\u003C";
                ++i;
                continue;
            case '>':
                out += "\\u003E";
                ++i;
                continue;
            case '&':
                out += "\\u0026";
                ++i;
                continue;
            case '=':
                out += "\\u003D";
                ++i;
                continue;
            default: break;
        }
        std::size_t len = 1;
        char32_t r = c;
        // ASCII bytes stand for themselves; from 0x80 on, the character is decoded to learn its
        // code and how many bytes it takes up.
        if (c >= 0x80) {
            const auto [rune, width] = platform::text::decode_rune(s.substr(i));
            r = rune;
            len = static_cast<std::size_t>(width);
        }
        // Of ASCII only the controls below the space are escaped (DEL is not).
        if (c < 0x80 ? c < 0x20 : !platform::text::is_print(r)) {
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(r));
            out += buf;
        } else {
            // Printable characters are copied as their original bytes, not encoded again.
            out.append(s.substr(i, len));
        }
        i += len;
    }
}

// Appends to out, in line with js_escape, where the URL helper returns a new string.
void query_escape(std::string& out, std::string_view s) { out += platform::url::query_escape(s); }

}  // namespace platform::tmpl::builtins
