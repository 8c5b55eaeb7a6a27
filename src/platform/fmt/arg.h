#pragma once
// One value handed to the formatter. An Arg owns its data, so a list of them
// can outlive whatever it was built from.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::fmt {

// An error value: prints as its message under %v and %s.
struct Error {
    std::string message;
};

class Arg {
public:
    enum class Kind { Nil, Bool, Int, Uint, Float, String, Error, List, Map, Record, Custom };
    using Printer = std::function<void(std::string& out, char verb)>;

    Arg() = default;  // nil: prints "<nil>"
    Arg(bool v) : kind_(Kind::Bool), type_("bool"), i_(v) {}
    Arg(int v) : kind_(Kind::Int), type_("int"), i_(v) {}
    Arg(long v) : kind_(Kind::Int), type_("int64"), i_(v) {}
    Arg(long long v) : kind_(Kind::Int), type_("int64"), i_(v) {}
    Arg(unsigned v) : kind_(Kind::Uint), type_("uint"), u_(v) {}
    Arg(unsigned long v) : kind_(Kind::Uint), type_("uint64"), u_(v) {}
    Arg(unsigned long long v) : kind_(Kind::Uint), type_("uint64"), u_(v) {}
    Arg(double v) : kind_(Kind::Float), type_("float64"), f_(v) {}
    Arg(std::string v) : kind_(Kind::String), type_("string"), s_(std::move(v)) {}
    Arg(std::string_view v) : kind_(Kind::String), type_("string"), s_(v) {}
    Arg(const char* v) : kind_(Kind::String), type_("string"), s_(v ? v : "") {}
    Arg(Error e) : kind_(Kind::Error), type_("error"), s_(std::move(e.message)) {}
    // Other pointers would silently print as a boolean.
    template <class T>
    requires(!std::is_same_v<std::remove_cv_t<T>, char>) Arg(T*)
    = delete;

    // %v: [a b c]
    static Arg list(std::vector<Arg> items);
    // %v: map[k:v k2:v2], keys in the order given (the caller sorts).
    static Arg map(std::vector<std::pair<Arg, Arg>> entries);
    // %v: {a b}; %+v: {Name:a Other:b}
    static Arg record(std::vector<std::pair<std::string, Arg>> fields);
    // A value that prints itself; width and flags other than the verb are
    // applied to what it writes as to a text.
    static Arg custom(Printer print, std::string type_name = "custom");

    // The name shown in "%!d(TYPE=value)" and by %T. Lists, maps, records and
    // custom values may be given a more telling one.
    Arg& with_type_name(std::string name);

    Kind kind() const { return kind_; }
    bool is_nil() const { return kind_ == Kind::Nil; }
    std::string_view type_name() const;

    bool as_bool() const { return i_ != 0; }
    std::int64_t as_int() const { return i_; }
    std::uint64_t as_uint() const { return u_; }
    double as_float() const { return f_; }
    // Text of a String, message of an Error.
    const std::string& as_string() const { return s_; }

    // Elements; empty for other kinds.
    const std::vector<Arg>& items() const;
    const std::vector<std::pair<Arg, Arg>>& entries() const;
    const std::vector<std::pair<std::string, Arg>>& fields() const;
    const Printer& printer() const;

private:
    struct Compound {
        std::vector<Arg> items;
        std::vector<std::pair<Arg, Arg>> entries;
        std::vector<std::pair<std::string, Arg>> fields;
        Printer print;
        std::string type_name;
    };
    Compound& own_compound();

    Kind kind_ = Kind::Nil;
    const char* type_ = "<nil>";  // static name of a scalar kind
    std::int64_t i_ = 0;
    std::uint64_t u_ = 0;
    double f_ = 0;
    std::string s_;
    std::shared_ptr<Compound> c_;  // shared: copying a list is cheap; never changed once built
};

}  // namespace platform::fmt
