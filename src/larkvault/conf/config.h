#pragma once
// The server's settings, read once at start-up from "lvwebconf.toml" (or the
// same name with another extension) in the working directory, its "conf"
// subdirectory, /etc or /usr/local/etc.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "larkvault/conf/store.h"

namespace larkvault::conf {

// Creates the store, reads the file and logs every setting. When no file
// exists anywhere it writes the default file into the working directory and
// ends the process: status 0 when written, 1 when that failed.
void Init();

// Each looks its key up afresh; a missing or unconvertible value gives ""
// or false (also before Init).
std::string ApiURL();
std::string StaticResourceDir();
std::string TemplateDir();
bool DebugMode();

// The text of the default file.
extern const std::string_view defaultConfig;
// The directories searched, before they are made absolute.
extern const std::vector<std::string_view> kSearchDirs;

// Init's work on a given store without ending the process: cwd is the
// working directory ("" when unknown) and dirs the directories searched.
// Returns the exit status when the process must stop.
std::optional<int> Start(Store& store, std::string_view cwd, const std::vector<std::string_view>& dirs = kSearchDirs);

// Writes defaultConfig into dir/lvwebconf.toml with mode 0666 less the umask.
// On failure logs the error, leaves no partial file, and returns false.
bool writeCfg(std::string_view dir);

// The settings dump: a heading line, then one line per key.
void print(const Store& store);

// The address with any password in it replaced by "xxxxx".
std::string RedactPassword(std::string_view url);

}  // namespace larkvault::conf
