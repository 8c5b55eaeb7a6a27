#pragma once
// Decoding of one back-end answer into a FileInfo.
//
// A single pass of the strict JSON scanner over the bytes, no tree: known
// keys (by the record's field table) fill their fields, everything else is
// checked for syntax and skipped. Pure function of its input, so it can be
// fuzzed on its own.
#include <string>
#include <string_view>

#include "larkvault/larkapi/fileInfo.h"

namespace larkvault::larkapi {

// Decodes `body` into `out` (fields the body does not fill are left alone).
// Returns empty text on success, else the description of the failure: the
// first syntax error if there is one anywhere, otherwise the first value that
// does not fit its field. On failure `out` may be partly filled.
std::string decodeFileInfo(std::string_view body, FileInfo& out);

}  // namespace larkvault::larkapi
