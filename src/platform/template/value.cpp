/*
 * Builds the values whose payload lives on the heap, names their types and decides their truth.
 * Strings, lists, maps and functions share one layout: a raw pointer in the union for reading and
 * owner_ to keep the memory behind it alive, so a copied Value shares the payload. kind_ says
 * which union member may be read, and sub_ refines it for numbers and strings.
 */
#include "platform/template/value.h"

namespace platform::tmpl {

namespace {
struct StringPayload {
    std::string text;
};
}  // namespace

// The extra byte is zero because make_shared value-initializes the array, so the text ends in a
// NUL that s_.n does not count.
Value::Value(std::string_view s) : kind_(Kind::String) {
    // Characters and count in one block.
    auto p = std::make_shared<char[]>(s.size() + 1);
    s.copy(p.get(), s.size());
    // Read before the move below, which leaves p null.
    s_.p = p.get();
    s_.n = s.size();
    owner_ = std::move(p);
}

Value::Value(std::string s) : kind_(Kind::String) {
    // 31 bytes are copied into a single block; from 32 on, the string's own buffer is kept and
    // only the small payload object is allocated.
    if (s.size() < 32) {
        *this = Value(std::string_view(s));
        return;
    }
    auto p = std::make_shared<const StringPayload>(StringPayload{std::move(s)});
    // Taken from the payload, since s has been moved from.
    s_.p = p->text.data();
    s_.n = p->text.size();
    owner_ = std::move(p);
}

Value::Value(ValueList list) : Value(std::make_shared<const ValueList>(std::move(list))) {}
Value::Value(ValueMap map) : Value(std::make_shared<const ValueMap>(std::move(map))) {}

// list must not be null: as_list and truth dereference ptr_ without a check.
Value::Value(std::shared_ptr<const ValueList> list) : kind_(Kind::List) {
    ptr_ = list.get();
    owner_ = std::move(list);
}

Value::Value(std::shared_ptr<const ValueMap> map) : kind_(Kind::Map) {
    ptr_ = map.get();
    owner_ = std::move(map);
}

// type is only a label: n is neither narrowed nor checked against it, so 300 labelled Uint8 still
// reads as 300, and the kind stays Int.
Value Value::integer(std::int64_t n, NumType type) noexcept {
    Value v(n);
    v.sub_ = static_cast<std::uint8_t>(type);
    return v;
}

Value Value::unsigned_integer(std::uint64_t n, NumType type) noexcept {
    Value v(n);
    v.sub_ = static_cast<std::uint8_t>(type);
    return v;
}

// Marks the text without inspecting it; the caller vouches that it fits kind.
Value Value::safe(std::string s, Content kind) {
    Value v(std::move(s));
    v.sub_ = static_cast<std::uint8_t>(kind);
    return v;
}

// Nothing is copied, so owner must keep the bytes of s alive and unchanged as long as this Value
// or a copy exists.
Value Value::borrowed(std::string_view s, std::shared_ptr<const void> owner, Content kind) noexcept {
    Value v;
    v.kind_ = Kind::String;
    v.sub_ = static_cast<std::uint8_t>(kind);
    v.s_.p = s.data();
    v.s_.n = s.size();
    v.owner_ = std::move(owner);
    return v;
}

Value Value::function(std::shared_ptr<const Function> fn) {
    Value v;
    v.kind_ = Kind::Func;
    v.ptr_ = fn.get();
    v.owner_ = std::move(fn);
    return v;
}

Value Value::function(Function fn) { return function(std::make_shared<const Function>(std::move(fn))); }

std::string Value::type_name() const {
    switch (kind_) {
        case Kind::Nothing: return "<invalid>";
        case Kind::Nil: return "<nil>";
        case Kind::Bool: return "bool";
        case Kind::Int:
        case Kind::Uint:
        case Kind::Float:
            switch (num_type()) {
                case NumType::Int: return "int";
                case NumType::Int8: return "int8";
                case NumType::Int16: return "int16";
                case NumType::Int32: return "int32";
                case NumType::Int64: return "int64";
                case NumType::Uint: return "uint";
                case NumType::Uint8: return "uint8";
                case NumType::Uint16: return "uint16";
                case NumType::Uint32: return "uint32";
                case NumType::Uint64: return "uint64";
                case NumType::Uintptr: return "uintptr";
                case NumType::Float32: return "float32";
                case NumType::Float64: return "float64";
            }
            // Reached only if sub_ holds no listed NumType; without a default label the compiler
            // can warn when an enumerator is added but not handled.
            return "number";
        case Kind::String:
            switch (content()) {
                case Content::None: return "string";
                case Content::HTML: return "template.HTML";
                case Content::HTMLAttr: return "template.HTMLAttr";
                case Content::JS: return "template.JS";
                case Content::JSStr: return "template.JSStr";
                case Content::CSS: return "template.CSS";
                case Content::URL: return "template.URL";
                case Content::Srcset: return "template.Srcset";
            }
            return "string";
        case Kind::List: return "[]interface {}";
        case Kind::Map: return "map[string]interface {}";
        case Kind::Record: return std::string(rec_.type->name);
        case Kind::Func: return "func";
    }
    return "?";
}

bool truth(const Value& v) noexcept {
    switch (v.kind()) {
        case Value::Kind::Nothing:
        case Value::Kind::Nil: return false;
        case Value::Kind::Bool: return v.as_bool();
        case Value::Kind::Int: return v.as_int() != 0;
        case Value::Kind::Uint: return v.as_uint() != 0;
        // NaN compares unequal to 0 and so counts as true, while -0.0 is false.
        case Value::Kind::Float: return v.as_float() != 0;
        case Value::Kind::String: return !v.as_string().empty();
        case Value::Kind::List: return !v.as_list().empty();
        case Value::Kind::Map: return !v.as_map().empty();
        case Value::Kind::Record:
        case Value::Kind::Func: return true;
    }
    return false;
}

}  // namespace platform::tmpl
