#include "platform/template/escape/functions.h"

#include <array>
#include <charconv>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/template/escape/byte_classes.h"
#include "platform/template/escape/escapers.h"
#include "platform/template/escape/js_value.h"
#include "platform/template/print.h"

namespace platform::tmpl::escape {

namespace {

void comment_escape(std::string&, std::string_view, Content) {}

// The escaping functions by name; js_value is the one that reads values
// rather than text.
struct Named {
    std::string_view name;
    StringEscaper fn;
};
constexpr std::array<Named, 14> kStringEscapers = {{
    {fn::kAttr, attr_escape},
    {fn::kComment, comment_escape},
    {fn::kCss, css_escape},
    {fn::kCssValue, css_value_filter},
    {fn::kHtmlName, html_name_filter},
    {fn::kHtml, html_escape},
    {fn::kJsRegexp, js_regexp_escape},
    {fn::kJsStr, js_str_escape},
    {fn::kNospace, nospace_escape},
    {fn::kRcdata, rcdata_escape},
    {fn::kSrcset, srcset_escape},
    {fn::kUrlEscape, url_escape},
    {fn::kUrlFilter, url_filter},
    {fn::kUrlNormalize, url_normalize},
}};

StringEscaper string_escaper(std::string_view name) {
    for (const auto& e : kStringEscapers)
        if (e.name == name) return e.fn;
    return nullptr;
}

// The text an escaper reads from its operands: one string as it is, with
// its kind of content; anything else printed, absent and nil operands left
// out.
std::pair<std::string_view, Content> operand_text(std::span<const Value> args, std::string& storage) {
    if (args.size() == 1 && args[0].is_string()) return {args[0].as_string(), args[0].content()};
    if (args.size() == 1) {
        // A number or the like: printed straight into storage.
        if (!args[0].is_nil() && !args[0].is_nothing()) print_value(storage, args[0]);
        return {storage, Content::None};
    }
    std::vector<Value> present;
    present.reserve(args.size());
    for (const Value& v : args)
        if (!v.is_nil() && !v.is_nothing()) present.push_back(v);
    if (present.size() == 1 && present[0].is_string()) {
        storage = present[0].as_string();
        return {storage, present[0].content()};
    }
    sprint(storage, present);
    return {storage, Content::None};
}

// Buffers for the steps of a chain, kept per thread and per caller.
struct StepBuffers {
    std::string a, b, storage;
};

// Runs escapers one after the other, as the commands of a pipeline would:
// the first sees the operands (the JS value escaper first when `js_first`),
// each later one the plain text before it. Returns the text after `steps`,
// which is the operands' own text when none changed it; `kind` is what the
// next step is to take it as.
std::string_view run_steps(StepBuffers& buf, bool js_first, std::span<const StringEscaper> steps,
                           std::span<const Value> args, Content& kind) {
    buf.storage.clear();
    std::string_view in;
    kind = Content::None;
    if (js_first) {
        buf.a.clear();
        js_value_escape(buf.a, args);
        in = buf.a;
    } else {
        std::tie(in, kind) = operand_text(args, buf.storage);
    }
    std::string* next = js_first ? &buf.b : &buf.a;
    for (StringEscaper esc : steps) {
        if (!keeps_as_is(esc, in, kind)) {
            next->clear();
            esc(*next, in, kind);
            in = *next;
            next = next == &buf.a ? &buf.b : &buf.a;
        }
        kind = Content::None;
    }
    return in;
}

// A whole chain, as a value.
Value run_chain(bool js_first, std::span<const StringEscaper> chain, std::span<const Value> args) {
    thread_local StepBuffers buf;
    Content kind;
    std::string_view in = run_steps(buf, js_first, chain, args, kind);
    // Most values need no escaping: they are passed on without a copy.
    if (!js_first && args.size() == 1 && args[0].is_string() && args[0].content() == Content::None &&
        in.data() == args[0].as_string().data() && in.size() == args[0].as_string().size())
        return args[0];
    return Value(std::string(in));
}

// The same for a printing action: returns the text to write, which is the
// operand's own text when no escaper changes it, else what the last escaper
// wrote into out. The text stays valid until the thread's next escaping.
std::string_view run_chain_into(std::string& out, bool js_first, std::span<const StringEscaper> chain,
                                std::span<const Value> args) {
    if (chain.empty()) {
        js_value_escape(out, args);
        return out;
    }
    if (!js_first && chain.size() == 1 && args.size() == 1 && args[0].is_string()) {
        // The usual case: one string through one escaper.
        std::string_view in = args[0].as_string();
        if (keeps_as_is(chain[0], in, args[0].content())) return in;
        chain[0](out, in, args[0].content());
        return out;
    }
    thread_local StepBuffers buf;
    Content kind;
    std::string_view in = run_steps(buf, js_first, chain.first(chain.size() - 1), args, kind);
    if (keeps_as_is(chain.back(), in, kind)) return in;
    chain.back()(out, in, kind);
    return out;
}

// The escapers of one chain, composed once when it is installed.
struct Chain {
    bool js_first = false;
    std::vector<StringEscaper> steps;
    // Plain text made only of these bytes (and passing the URL filter, if the
    // chain has one) comes out of every step as it went in: one scan instead of
    // a scan per step. Unset when a step has no such table.
    bool quick = false;
    bool filters_url = false;
    std::array<bool, 256> keep{};
    bool keeps_numbers = false;  // the digits and '-' of a printed integer
    ByteClasses classes;

    bool all_kept_by(std::string_view s) const {
        return kWideScan && classes.usable ? all_kept_wide(classes, s) : all_kept(keep, s);
    }

    Chain(bool js, std::vector<StringEscaper> s) : js_first(js), steps(std::move(s)) {
        if (js_first || steps.empty()) return;
        keep.fill(true);
        for (StringEscaper esc : steps) {
            if (esc == &url_filter) {
                filters_url = true;
                continue;
            }
            const std::array<bool, 256>* k = kept_bytes(esc);
            if (!k) return;
            for (std::size_t b = 0; b < keep.size(); ++b) keep[b] = keep[b] && (*k)[b];
        }
        quick = true;
        classes = ByteClasses(keep);
        keeps_numbers = keep['-'];
        for (char d = '0'; d <= '9'; ++d) keeps_numbers = keeps_numbers && keep[static_cast<unsigned char>(d)];
    }
};

template <class N>
std::string_view print_number(std::string& out, N n, bool padded) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    if (padded) out += ' ';
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
    if (padded) out += ' ';
    return out;
}

[[gnu::noinline]] std::string_view run_chain_rest(const Chain& c, std::span<const Value> args, std::string& out) {
    if (args.size() == 1) {
        const Value& v = args[0];
        if (c.quick) {
            if (v.is_string() && v.content() == Content::None) {
                std::string_view s = v.as_string();
                if (c.filters_url && is_safe_url(s) && c.all_kept_by(s)) return s;
                if (c.steps.size() == 1) {
                    // Text that the one escaper changes, known without a second look.
                    c.steps[0](out, s, Content::None);
                    return out;
                }
            } else if (c.keeps_numbers && v.kind() == Value::Kind::Int) {
                return print_number(out, v.as_int(), false);
            } else if (c.keeps_numbers && v.kind() == Value::Kind::Uint) {
                return print_number(out, v.as_uint(), false);
            }
        } else if (c.js_first && c.steps.empty()) {
            // An integer is JSON as it prints, padded as it starts and ends like a name.
            if (v.kind() == Value::Kind::Int) return print_number(out, v.as_int(), true);
            if (v.kind() == Value::Kind::Uint) return print_number(out, v.as_uint(), true);
        }
    }
    return run_chain_into(out, c.js_first, c.steps, args);
}

// Kept small: most values are plain text that needs no escaping.
std::string_view run_chain_step(const void* data, std::span<const Value> args, std::string& out) {
    const auto& c = *static_cast<const Chain*>(data);
    if (args.size() == 1 && c.quick && !c.filters_url && args[0].is_string() && args[0].content() == Content::None &&
        c.all_kept_by(args[0].as_string()))
        return args[0].as_string();
    return run_chain_rest(c, args, out);
}

Function chain_function(bool js_first, std::vector<StringEscaper> steps) {
    auto chain = std::make_shared<const Chain>(js_first, std::move(steps));
    Function f = Function::variadic(0, [chain](std::span<const Value> args) -> FuncResult {
        return run_chain(chain->js_first, chain->steps, args);
    });
    f.append_step = run_chain_step;
    f.step_keeps_integers = chain->quick && chain->keeps_numbers;
    f.append_data = chain;
    return f;
}

constexpr std::string_view kPrefix = "_html_template_";

}  // namespace

void install_functions(EscapeAccess& set) {
    for (const auto& e : kStringEscapers) {
        if (!set.func(e.name)) set.add_func(std::string(e.name), chain_function(false, {e.fn}));
    }
    if (!set.func(fn::kJsVal)) set.add_func(std::string(fn::kJsVal), chain_function(true, {}));
    if (!set.func(fn::kEvalArgs)) {
        set.add_func(std::string(fn::kEvalArgs), Function::variadic(0, [](std::span<const Value> args) -> FuncResult {
                         if (args.size() == 1 && args[0].is_string() && args[0].content() == Content::None)
                             return Value(std::string(args[0].as_string()));
                         std::string s;
                         sprint(s, args);
                         return Value(std::move(s));
                     }));
    }
}

std::string chain_name(std::span<const std::string> escapers) {
    std::string name(fn::kChainPrefix);
    for (std::size_t i = 0; i < escapers.size(); ++i) {
        if (i) name += ',';
        name += std::string_view(escapers[i]).substr(kPrefix.size());
    }
    return name;
}

std::vector<std::string> chain_members(std::string_view ident) {
    std::vector<std::string> out;
    if (!ident.starts_with(fn::kChainPrefix)) return out;
    ident.remove_prefix(fn::kChainPrefix.size());
    while (!ident.empty()) {
        std::size_t comma = ident.find(',');
        out.push_back(std::string(kPrefix) + std::string(ident.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        ident.remove_prefix(comma + 1);
    }
    return out;
}

bool install_chain(EscapeAccess& set, std::span<const std::string> escapers) {
    std::string name = chain_name(escapers);
    if (set.func(name)) return true;
    bool js_first = !escapers.empty() && escapers.front() == fn::kJsVal;
    std::vector<StringEscaper> chain;
    for (std::size_t i = js_first ? 1 : 0; i < escapers.size(); ++i) {
        StringEscaper e = string_escaper(escapers[i]);
        if (!e) return false;
        chain.push_back(e);
    }
    set.add_func(std::move(name), chain_function(js_first, std::move(chain)));
    return true;
}

}  // namespace platform::tmpl::escape
