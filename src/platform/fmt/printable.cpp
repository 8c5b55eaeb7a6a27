#include <algorithm>
#include <array>

#include "platform/fmt/utf8.h"

namespace platform::fmt {

namespace {
struct Range {
  char32_t lo, hi;
};
constexpr Range kPrintable[] = {
#include "platform/fmt/printable_table.inc"
};
}  // namespace

bool is_printable(char32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  // The first range whose end is at or past cp.
  const Range* r = std::lower_bound(std::begin(kPrintable), std::end(kPrintable), cp,
                                    [](const Range& range, char32_t c) { return range.hi < c; });
  return r != std::end(kPrintable) && r->lo <= cp;
}

}  // namespace platform::fmt
