// One value under one verb, including the "%!d(string=hi)" form for a verb
// that does not fit the value.

#include "platform/fmt/detail.h"

namespace platform::fmt::detail {

namespace {

// Reports a verb that does not fit and still shows the value. The value is printed with 'v', which
// each kind accepts, so print_arg cannot come back here for it. The spec goes along, so width
// applies to the inner value: width 5 and verb 'd' on "hi" give %!d(string=   hi).
void bad_verb(std::string& out, const Arg& a, char32_t verb, const Spec& spec) {
    out += "%!";
    append_rune(out, verb);
    out += '(';
    if (a.is_nil()) {
        out += "<nil>";
    } else {
        out += a.type_name();
        out += '=';
        print_arg(out, a, 'v', spec);
    }
    out += ')';
}

// Gate for format_integer: print_arg reports any other verb through bad_verb instead of passing it
// on.
bool is_integer_verb(char32_t verb) {
    switch (verb) {
        case 'v':
        case 'd':
        case 'b':
        case 'o':
        case 'O':
        case 'x':
        case 'X':
        case 'c':
        case 'q':
        case 'U': return true;
        default: return false;
    }
}

// Differs from the integer set in more than the exponent forms: 'd', 'o' and 'c' are refused for a
// float, while 'b', 'x' and 'X' fit both.
bool is_float_verb(char32_t verb) {
    switch (verb) {
        case 'v':
        case 'b':
        case 'g':
        case 'G':
        case 'x':
        case 'X':
        case 'f':
        case 'F':
        case 'e':
        case 'E': return true;
        default: return false;
    }
}

bool is_text_verb(char32_t verb) { return verb == 'v' || verb == 's' || verb == 'x' || verb == 'X' || verb == 'q'; }

// Verb and spec go to each element, not to the list as a whole. Width 3 on the strings a and b
// gives [  a   b], and an element the verb does not fit is reported in its place while the others
// print normally. An empty list leaves just the brackets.
void print_list(std::string& out, const Arg& a, char32_t verb, const Spec& spec) {
    if (spec.sharp_v) {
        out += a.type_name();
        out += '{';
        const char* sep = "";
        for (const auto& item : a.items()) {
            out += sep;
            print_arg(out, item, verb, spec);
            sep = ", ";
        }
        out += '}';
        return;
    }
    out += '[';
    const char* sep = "";
    for (const auto& item : a.items()) {
        out += sep;
        print_arg(out, item, verb, spec);
        sep = " ";
    }
    out += ']';
}

// Keys and values share one verb, so 'd' on a map from strings to integers reports each key as a
// bad verb and prints each value. Entries come out in the order entries() yields them; nothing is
// sorted here.
void print_map(std::string& out, const Arg& a, char32_t verb, const Spec& spec) {
    if (spec.sharp_v) {
        out += a.type_name();
        out += '{';
    } else {
        out += "map[";
    }
    const char* sep = "";
    for (const auto& [key, value] : a.entries()) {
        out += sep;
        print_arg(out, key, verb, spec);
        out += ':';
        print_arg(out, value, verb, spec);
        sep = spec.sharp_v ? ", " : " ";
    }
    out += spec.sharp_v ? '}' : ']';
}

void print_record(std::string& out, const Arg& a, char32_t verb, const Spec& spec) {
    if (spec.sharp_v) out += a.type_name();
    out += '{';
    const char* sep = "";
    for (const auto& [name, value] : a.fields()) {
        out += sep;
        // Without either flag only the values appear, as in {a b}. The flags stay set in the spec
        // passed down, so nested records show their field names too.
        if (spec.plus_v || spec.sharp_v) {
            out += name;
            out += ':';
        }
        print_arg(out, value, verb, spec);
        sep = spec.sharp_v ? ", " : " ";
    }
    out += '}';
}

}  // namespace

// Entry point for one value, and also the recursive step for elements, keys, values and fields.
// 'T' and 'p' are settled before the switch because they concern the value as a whole; containers
// would otherwise hand them to each element.
void print_arg(std::string& out, const Arg& a, char32_t verb, const Spec& spec) {
    if (verb == 'T') {
        if (a.is_nil()) {
            pad(out, "<nil>", spec);
        } else {
            Spec text = spec;
            // With sharp_v left set, format_text would put the type name in quotes. Width and
            // precision still apply to the name.
            text.sharp_v = false;
            format_text(out, a.type_name(), 's', text);
        }
        return;
    }
    // Nil is let through because its own case below already reports any verb but 'v'.
    if (verb == 'p' && !a.is_nil()) {  // no value here is a pointer
        bad_verb(out, a, verb, spec);
        return;
    }
    using K = Arg::Kind;
    switch (a.kind()) {
        case K::Nil:
            if (verb == 'v') {
                pad(out, "<nil>", spec);
            } else {
                bad_verb(out, a, verb, spec);
            }
            return;
        case K::Bool:
            if (verb == 'v' || verb == 't') {
                pad(out, a.as_bool() ? "true" : "false", spec);
            } else {
                bad_verb(out, a, verb, spec);
            }
            return;
        case K::Int:
        case K::Uint:
            if (is_integer_verb(verb)) {
                const bool is_signed = a.kind() == K::Int;
                // The cast keeps the bit pattern, so -1 arrives as the largest 64-bit value;
                // is_signed is what lets format_integer tell the two apart.
                format_integer(out, is_signed ? static_cast<std::uint64_t>(a.as_int()) : a.as_uint(), is_signed, verb,
                               spec);
            } else {
                bad_verb(out, a, verb, spec);
            }
            return;
        case K::Float:
            if (is_float_verb(verb)) {
                format_float(out, a.as_float(), verb, spec);
            } else {
                bad_verb(out, a, verb, spec);
            }
            return;
        case K::String:
        case K::Error:
            if (is_text_verb(verb)) {
                format_text(out, a.as_string(), verb, spec);
            } else {
                bad_verb(out, a, verb, spec);
            }
            return;
        // Containers take any verb that gets this far. Whether it fits is decided for each element
        // when print_arg is called again.
        case K::List: print_list(out, a, verb, spec); return;
        case K::Map: print_map(out, a, verb, spec); return;
        case K::Record: print_record(out, a, verb, spec); return;
        case K::Custom: {
            std::string text;
            // The printer receives a single char, so a verb outside ASCII is passed as '?'. With
            // no printer set, the text stays empty and is still padded to the width. Precision is
            // not applied to what the printer writes.
            if (const auto& print = a.printer()) print(text, verb < 0x80 ? static_cast<char>(verb) : '?');
            pad(out, text, spec);
            return;
        }
    }
}

}  // namespace platform::fmt::detail
