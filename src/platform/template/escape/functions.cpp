#include "platform/template/escape/functions.h"

#include <array>
#include <span>
#include <string>
#include <utility>

#include "platform/template/escape/escapers.h"
#include "platform/template/escape/js_value.h"
#include "platform/template/print.h"

namespace platform::tmpl::escape {

namespace {

using StringEscaper = void (*)(std::string& out, std::string_view s, Content kind);

// Runs a string escaper on the operands: one string as it is, with its kind
// of content; anything else printed, absent and nil operands left out.
Value run(StringEscaper esc, std::span<const Value> args) {
  if (args.size() == 1 && args[0].is_string()) {
    // Most values need no escaping: they are passed on without a copy.
    thread_local std::string scratch;
    scratch.clear();
    std::string_view in = args[0].as_string();
    esc(scratch, in, args[0].content());
    if (args[0].content() == Content::None && scratch == in) return args[0];
    return Value(std::string(scratch));
  }
  std::string out;
  std::vector<Value> present;
  present.reserve(args.size());
  for (const Value& v : args)
    if (!v.is_nil() && !v.is_nothing()) present.push_back(v);
  Content kind = Content::None;
  std::string text;
  if (present.size() == 1 && present[0].is_string()) {
    kind = present[0].content();
    text = present[0].as_string();
  } else {
    sprint(text, present);
  }
  esc(out, text, kind);
  return Value(std::move(out));
}

template <StringEscaper E>
Function string_function() {
  return Function::variadic(0, [](std::span<const Value> args) -> FuncResult { return run(E, args); });
}

void comment_escape(std::string&, std::string_view, Content) {}

}  // namespace

void install_functions(EscapeAccess& set) {
  std::array<std::pair<std::string_view, Function>, 16> all = {{
      {fn::kAttr, string_function<attr_escape>()},
      {fn::kComment, string_function<comment_escape>()},
      {fn::kCss, string_function<css_escape>()},
      {fn::kCssValue, string_function<css_value_filter>()},
      {fn::kHtmlName, string_function<html_name_filter>()},
      {fn::kHtml, string_function<html_escape>()},
      {fn::kJsRegexp, string_function<js_regexp_escape>()},
      {fn::kJsStr, string_function<js_str_escape>()},
      {fn::kJsVal, Function::variadic(0,
                                      [](std::span<const Value> args) -> FuncResult {
                                        std::string out;
                                        js_value_escape(out, args);
                                        return Value(std::move(out));
                                      })},
      {fn::kNospace, string_function<nospace_escape>()},
      {fn::kRcdata, string_function<rcdata_escape>()},
      {fn::kSrcset, string_function<srcset_escape>()},
      {fn::kUrlEscape, string_function<url_escape>()},
      {fn::kUrlFilter, string_function<url_filter>()},
      {fn::kUrlNormalize, string_function<url_normalize>()},
      {fn::kEvalArgs, Function::variadic(0,
                                         [](std::span<const Value> args) -> FuncResult {
                                           if (args.size() == 1 && args[0].is_string() &&
                                               args[0].content() == Content::None)
                                             return Value(std::string(args[0].as_string()));
                                           std::string s;
                                           sprint(s, args);
                                           return Value(std::move(s));
                                         })},
  }};
  for (auto& [name, f] : all)
    if (!set.func(name)) set.add_func(std::string(name), std::move(f));
}

}  // namespace platform::tmpl::escape
