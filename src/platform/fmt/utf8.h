#pragma once
// Kept for the layers that still include it; the encoder lives in the text
// layer.
#include "platform/text/utf8.h"

namespace platform::fmt {

using text::append_utf8;

}  // namespace platform::fmt
