#pragma once
// Kept for the layers that still include it; the encoder lives in the text
// layer.
#include "platform/text/utf8.h"
#include "platform/text/quote.h"

namespace platform::fmt {

using text::append_utf8;

// What quoting and the JavaScript escaper write as they are rather than as
// escapes: the text layer's one printable table.
inline bool is_printable(char32_t cp) { return text::is_print(cp); }

}  // namespace platform::fmt
