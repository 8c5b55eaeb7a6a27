#pragma once
// The request for one file's information at the back-end.
#include <optional>
#include <string>
#include <string_view>

#include "larkvault/larkapi/fileInfo.h"
#include "larkvault/larkapi/path_segment.h"

namespace larkvault::larkapi {

// Asks the back-end at the configured api_url (read at each call) for the
// file `id`. Failures are logged and give no record. Safe on many threads.
std::optional<FileInfo> GetFileInfo(std::string_view id);

// The same against the base address `apiURL`.
std::optional<FileInfo> getFileInfoAt(std::string_view apiURL, std::string_view id);

// One GET of `address` through the shared client. `error` is empty when the
// whole body was read; a body read in part comes with its read error.
struct GetResult {
    std::string body;
    std::string error;
    bool cancelled = false;  // the request that waited is over: nobody reads the outcome
};
GetResult get(const std::string& address);

}  // namespace larkvault::larkapi
