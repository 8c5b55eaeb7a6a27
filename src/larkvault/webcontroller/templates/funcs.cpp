#include "larkvault/webcontroller/templates/funcs.h"

#include <chrono>

#if __has_include("larkvault/conf/config.h")
#include "larkvault/conf/config.h"
#define LV_HAVE_CONF 1
#endif

namespace larkvault::webcontroller::templates {

namespace tmpl = platform::tmpl;

std::uint8_t bgPatternCountAt(std::int64_t unixNanos) { return static_cast<std::uint8_t>(unixNanos % 16); }

namespace {

tmpl::FuncResult bgPatternCount(std::span<const tmpl::Value>) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return tmpl::Value(bgPatternCountAt(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
}

tmpl::FuncResult debugMode(std::span<const tmpl::Value>) {
#ifdef LV_HAVE_CONF
  return tmpl::Value(conf::DebugMode());
#else
  return tmpl::Value(false);
#endif
}

tmpl::FuncMap makeFuncMap() {
  tmpl::FuncMap m;
  m.emplace("bgPatternCount", tmpl::Function::fixed(0, bgPatternCount));
  m.emplace("debugMode", tmpl::Function::fixed(0, debugMode));
  return m;
}

}  // namespace

const tmpl::FuncMap funcMap = makeFuncMap();

}  // namespace larkvault::webcontroller::templates
