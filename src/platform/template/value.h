// The values a template walks: immutable, cheap to copy (payloads are shared),
// safe to read from many threads at once.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform::tmpl {

class Value;
struct Function;
struct RecordType;

using ValueList = std::vector<Value>;

// The byte order of std::string, compared inline: map keys and field names
// are short and mostly differ in their first byte.
struct KeyLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        const std::size_t n = a.size() < b.size() ? a.size() : b.size();
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
        return a.size() < b.size();
    }
};

// Equality of short names, inline.
inline bool same_name(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Text keys, kept sorted so that range visits them in key order.
using ValueMap = std::map<std::string, Value, KeyLess>;

// The concrete number type behind an integer or float, so that values print
// and fail with the type names a template author expects ("uint8", "int64").
enum class NumType : std::uint8_t {
    Int,
    Int8,
    Int16,
    Int32,
    Int64,
    Uint,
    Uint8,
    Uint16,
    Uint32,
    Uint64,
    Uintptr,
    Float32,
    Float64,
};

// Strings whose content is already safe in one context; the HTML escaper
// passes them through where the kind matches.
enum class Content : std::uint8_t { None, HTML, HTMLAttr, JS, JSStr, CSS, URL, Srcset };

class Value {
public:
    enum class Kind : std::uint8_t { Nothing, Nil, Bool, Int, Uint, Float, String, List, Map, Record, Func };

    // "Nothing": no value at all (an absent map key, a missing result).
    Value() noexcept : kind_(Kind::Nothing) {}
    static Value nil() noexcept {
        Value v;
        v.kind_ = Kind::Nil;
        return v;
    }

    template <class T>
    requires std::same_as<T, bool> Value(T b)
    noexcept : kind_(Kind::Bool) { b_ = b; }

    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T n)
    noexcept {
        if constexpr (std::is_signed_v<T>) {
            kind_ = Kind::Int;
            i_ = static_cast<std::int64_t>(n);
            sub_ = static_cast<std::uint8_t>(sizeof(T) == 1         ? NumType::Int8
                                             : sizeof(T) == 2       ? NumType::Int16
                                             : std::same_as<T, int> ? NumType::Int
                                             : sizeof(T) == 4       ? NumType::Int32
                                                                    : NumType::Int64);
        } else {
            kind_ = Kind::Uint;
            u_ = static_cast<std::uint64_t>(n);
            sub_ = static_cast<std::uint8_t>(sizeof(T) == 1   ? NumType::Uint8
                                             : sizeof(T) == 2 ? NumType::Uint16
                                             : sizeof(T) == 4 ? NumType::Uint32
                                                              : NumType::Uint64);
        }
    }
    Value(double d) noexcept : kind_(Kind::Float) {
        d_ = d;
        sub_ = static_cast<std::uint8_t>(NumType::Float64);
    }
    Value(float f) noexcept : kind_(Kind::Float) {
        d_ = f;
        sub_ = static_cast<std::uint8_t>(NumType::Float32);
    }

    // A copy of s in one allocation; a long std::string is moved, not copied.
    Value(std::string s);
    Value(std::string_view s);
    Value(const char* s) : Value(std::string_view(s)) {}

    Value(ValueList list);
    Value(ValueMap map);
    Value(std::shared_ptr<const ValueList> list);
    Value(std::shared_ptr<const ValueMap> map);

    static Value integer(std::int64_t n, NumType type = NumType::Int) noexcept;
    static Value unsigned_integer(std::uint64_t n, NumType type = NumType::Uint64) noexcept;
    static Value safe(std::string s, Content kind);
    static Value function(std::shared_ptr<const Function> fn);
    static Value function(Function fn);

    // A record: obj is described by type, whose field getters read it.
    template <class T>
    static Value record(std::shared_ptr<const T> obj, const RecordType& type) {
        Value v;
        v.kind_ = Kind::Record;
        v.rec_.obj = obj.get();
        v.rec_.type = &type;
        v.owner_ = std::move(obj);
        return v;
    }

    // A string that points into memory kept alive by owner (a record's field).
    static Value borrowed(std::string_view s, std::shared_ptr<const void> owner, Content kind = Content::None) noexcept;

    Kind kind() const noexcept { return kind_; }
    bool is_nothing() const noexcept { return kind_ == Kind::Nothing; }
    bool is_nil() const noexcept { return kind_ == Kind::Nil; }
    bool is_string() const noexcept { return kind_ == Kind::String; }
    bool is_integer() const noexcept { return kind_ == Kind::Int || kind_ == Kind::Uint; }

    bool as_bool() const noexcept { return b_; }
    std::int64_t as_int() const noexcept { return i_; }
    std::uint64_t as_uint() const noexcept { return u_; }
    double as_float() const noexcept { return d_; }
    std::string_view as_string() const noexcept { return {s_.p, s_.n}; }
    NumType num_type() const noexcept { return static_cast<NumType>(sub_); }
    Content content() const noexcept { return kind_ == Kind::String ? static_cast<Content>(sub_) : Content::None; }
    const ValueList& as_list() const noexcept { return *static_cast<const ValueList*>(ptr_); }
    const ValueMap& as_map() const noexcept { return *static_cast<const ValueMap*>(ptr_); }
    const Function& as_function() const noexcept { return *static_cast<const Function*>(ptr_); }
    const RecordType& record_type() const noexcept { return *rec_.type; }
    const void* record_object() const noexcept { return rec_.obj; }
    const std::shared_ptr<const void>& owner() const noexcept { return owner_; }

    // The type's name as a template author sees it in messages: "int",
    // "string", "template.HTML", "[]interface {}", the record's type name.
    std::string type_name() const;

private:
    Kind kind_ = Kind::Nothing;
    std::uint8_t sub_ = 0;  // NumType for numbers, Content for strings
    union {
        bool b_;
        std::int64_t i_;
        std::uint64_t u_;
        double d_;
        struct {
            const char* p;
            std::size_t n;
        } s_;
        const void* ptr_;
        struct {
            const void* obj;
            const RecordType* type;
        } rec_{nullptr, nullptr};
    };
    std::shared_ptr<const void> owner_;
};

// A record's fields in declaration order, each read by a getter that turns
// the field into a Value (strings borrow from owner instead of copying).
struct RecordField {
    std::string_view name;
    Value (*get)(const void* obj, const std::shared_ptr<const void>& owner);
    // The key of the field in the record's JSON form, as a script sees the
    // record; empty: the field's name.
    std::string_view json_key = {};

    std::string_view json_name() const noexcept { return json_key.empty() ? name : json_key; }
};

struct RecordType {
    std::string_view name;  // e.g. "larkapi.FileInfo"
    std::span<const RecordField> fields;

    const RecordField* find(std::string_view field) const noexcept {
        for (const auto& f : fields)
            if (same_name(f.name, field)) return &f;
        return nullptr;
    }
    // True when f is one of this type's fields.
    bool owns(const RecordField* f) const noexcept {
        return !std::less<const RecordField*>{}(f, fields.data()) &&
               std::less<const RecordField*>{}(f, fields.data() + fields.size());
    }
};

namespace detail {
template <class M>
struct member_of;
template <class C, class F>
struct member_of<F C::*> {
    using cls = C;
    using type = F;
};

template <class F>
Value field_value(const F& f, const std::shared_ptr<const void>& owner) {
    if constexpr (std::same_as<F, std::string>)
        return Value::borrowed(f, owner);
    else
        return Value(f);
}
}  // namespace detail

// field<&T::member>("Name"): a getter for a data member of T, with the
// member's JSON key when it has one.
template <auto Member>
constexpr RecordField field(std::string_view name, std::string_view json_key = {}) {
    using C = typename detail::member_of<decltype(Member)>::cls;
    return RecordField{name,
                       [](const void* obj, const std::shared_ptr<const void>& owner) -> Value {
                           return detail::field_value(static_cast<const C*>(obj)->*Member, owner);
                       },
                       json_key};
}

// A function's result: a value, or an error message that ends the execution
// ("error calling NAME: MESSAGE").
struct FuncResult {
    Value value;
    std::string error;

    FuncResult() = default;
    template <class T>
    requires std::constructible_from<Value, T> FuncResult(T&& v) : value(std::forward<T>(v)) {}
    static FuncResult fail(std::string message) {
        FuncResult r;
        r.error = std::move(message);
        return r;
    }
    bool ok() const noexcept { return error.empty(); }
};

// A callable from templates. The executor checks the argument count
// (max_args < 0: variadic) before calling.
struct Function {
    using Impl = std::function<FuncResult(std::span<const Value> args)>;
    // Appends the result's text to out; returns an error message, empty on
    // success.
    using AppendImpl = std::function<std::string(std::span<const Value> args, std::string& out)>;
    Impl impl;
    int min_args = 0;
    int max_args = -1;
    // Optional. When a printing action ends in this function, the executor
    // calls append instead of impl and writes the text out, so the result
    // needs no value of its own (escaping functions run once per output value).
    AppendImpl append;
    // A plain function with its data, preferred to append when set, for
    // functions that never fail (the escaper's precomposed steps): returns the
    // text to write, in out or in memory that stays valid until the thread
    // calls it again (an argument's own text, when nothing needs escaping).
    using AppendStep = std::string_view (*)(const void* data, std::span<const Value> args, std::string& out);
    AppendStep append_step = nullptr;
    std::shared_ptr<const void> append_data;
    // Set with append_step when the step writes an integer as it prints, which
    // the executor then does itself.
    bool step_keeps_integers = false;

    static Function fixed(int n, Impl impl) { return Function{std::move(impl), n, n, {}, nullptr, {}, false}; }
    static Function variadic(int min, Impl impl) { return Function{std::move(impl), min, -1, {}, nullptr, {}, false}; }
};

using FuncMap = std::map<std::string, Function, std::less<>>;

// Truth as templates see it: false, 0, nil, nothing, empty string, list or
// map are false; records and functions are true.
bool truth(const Value& v) noexcept;

}  // namespace platform::tmpl
