/*
 * Supplies the functions that templates call by name, each registered to take no arguments.
 */
#include "larkvault/webcontroller/templates/funcs.h"

#include <chrono>

#include "larkvault/conf/config.h"

namespace larkvault::webcontroller::templates {

namespace tmpl = platform::tmpl;

// 35 gives 3; -1 has the remainder -1, which becomes 255 in eight bits.
std::uint8_t bgPatternCountAt(std::int64_t unixNanos) { return static_cast<std::uint8_t>(unixNanos % 16); }

namespace {

tmpl::FuncResult bgPatternCount(std::span<const tmpl::Value>) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return tmpl::Value(bgPatternCountAt(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
}

tmpl::FuncResult debugMode(std::span<const tmpl::Value>) { return tmpl::Value(conf::DebugMode()); }

tmpl::FuncMap makeFuncMap() {
    tmpl::FuncMap m;
    m.emplace("bgPatternCount", tmpl::Function::fixed(0, bgPatternCount));
    m.emplace("debugMode", tmpl::Function::fixed(0, debugMode));
    return m;
}

}  // namespace

// Built during static initialization, so templates must not be parsed from another file's static
// initializer, which might run earlier.
const tmpl::FuncMap funcMap = makeFuncMap();

}  // namespace larkvault::webcontroller::templates
