// The escaping functions as pipeline commands, under the names that the
// escaper writes into templates.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/template/escape_hook.h"

namespace platform::tmpl::escape {

namespace fn {
inline constexpr std::string_view kAttr = "_html_template_attrescaper";
inline constexpr std::string_view kComment = "_html_template_commentescaper";
inline constexpr std::string_view kCss = "_html_template_cssescaper";
inline constexpr std::string_view kCssValue = "_html_template_cssvaluefilter";
inline constexpr std::string_view kHtmlName = "_html_template_htmlnamefilter";
inline constexpr std::string_view kHtml = "_html_template_htmlescaper";
inline constexpr std::string_view kJsRegexp = "_html_template_jsregexpescaper";
inline constexpr std::string_view kJsStr = "_html_template_jsstrescaper";
inline constexpr std::string_view kJsVal = "_html_template_jsvalescaper";
inline constexpr std::string_view kNospace = "_html_template_nospaceescaper";
inline constexpr std::string_view kRcdata = "_html_template_rcdataescaper";
inline constexpr std::string_view kSrcset = "_html_template_srcsetescaper";
inline constexpr std::string_view kUrlEscape = "_html_template_urlescaper";
inline constexpr std::string_view kUrlFilter = "_html_template_urlfilter";
inline constexpr std::string_view kUrlNormalize = "_html_template_urlnormalizer";
// Prints its operands, as the predefined escapers do before escaping.
inline constexpr std::string_view kEvalArgs = "_eval_args_";
// Several escaping functions run as one command: "..._chain:urlfilter,attrescaper".
inline constexpr std::string_view kChainPrefix = "_html_template_chain:";
}  // namespace fn

// Adds the escaping functions that the set does not have yet.
void install_functions(EscapeAccess& set);

// The name of one command that runs the escaping functions in order, and
// the functions such a name stands for (none for other names).
std::string chain_name(std::span<const std::string> escapers);
std::vector<std::string> chain_members(std::string_view ident);
// Adds the command for the chain if the set lacks it; false when one of
// the names is not an escaping function.
bool install_chain(EscapeAccess& set, std::span<const std::string> escapers);

}  // namespace platform::tmpl::escape
