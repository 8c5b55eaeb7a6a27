/*
 * Keeps one process-wide settings store and gives the rest of the program small accessors over it.
 * Init creates the store and passes it to Start, which registers the directories and defaults,
 * reads the file and logs what came of it. If no file is found, Start has writeCfg put the
 * built-in text in the working directory and returns an exit status, which Init turns into the end
 * of the process. Every accessor goes through the same pointer, so nothing useful comes back until
 * Init has run.
 */
#include "larkvault/conf/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "larkvault/conf/file_access.h"
#include "larkvault/log/log.h"

namespace larkvault::conf {

namespace {

constexpr std::string_view kConfigName = "lvwebconf";
constexpr std::string_view kConfigFile = "lvwebconf.toml";
constexpr std::string_view kDefaultApiURL = "http://127.0.0.1:8080/api";

// The process-wide store; set once by Init, only read afterwards.
std::unique_ptr<Store> vi;

std::string CurrentDirectory() {
    std::string buf(4096, '\0');
    for (;;) {
        // c_str() cuts the result at the terminating NUL, so the unused rest of the buffer is not
        // returned.
        if (::getcwd(buf.data(), buf.size())) return buf.c_str();
        // ERANGE means the path did not fit, so the buffer doubles and the call is repeated;
        // another error gives "", which Start takes as an unknown directory.
        if (errno != ERANGE) return "";
        buf.resize(buf.size() * 2);
    }
}

std::string Setting(std::string_view key) { return vi ? vi->GetString(key) : ""; }

}  // namespace

const std::string_view defaultConfig =
    "# Larkvault Web UI server configuration\n"
    "api_url = \"http://127.0.0.1:8080/api\"\n"
    "static_resource_dir = \"res/static\"\n"
    "template_dir = \"res/template\"\n"
    "debug_mode = false";

const std::vector<std::string_view> kSearchDirs = {".", "./conf", "/etc", "/usr/local/etc"};

std::string RedactPassword(std::string_view url) {
    const auto scheme_end = url.find("://");
    const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const std::string_view authority = url.substr(start, end - start);
    // The last '@' ends the user part, so a password that itself holds an '@' is masked whole.
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    // The first colon ends the user name; with a name alone there is nothing to mask and the
    // address is returned unchanged.
    const auto colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, start + colon + 1));
    out += "xxxxx";
    out += url.substr(start + at);
    return out;
}

void print(const Store& store) {
    log::Info("Web UI configuration:");
    const auto keys = store.AllKeys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string& key = keys[i];
        const Value* v = store.Get(key);
        platform::fmt::Arg value = v ? to_fmt_arg(*v) : platform::fmt::Arg();
        if (key == "api_url" && v && v->kind() == Value::Kind::Text) value = RedactPassword(v->text());
        if (i + 1 < keys.size()) {
            log::Info("\xE2\x94\x9C%21s: %v", key, value);
        } else {
            log::Info("\xE2\x94\x94%21s: %v", key, value);
        }
    }
}

bool writeCfg(std::string_view dir) {
    // An empty dir (working directory unknown) leaves a relative name; JoinPath would turn it into
    // a file in the root directory.
    const std::string path = dir.empty() ? std::string(kConfigFile) : JoinPath(dir, kConfigFile);
    // O_TRUNC empties a file that already exists, so call this only after a search has found none,
    // as Start does.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        log::Error("Could not create config file: %v", OsErrorText("open", path, errno));
        return false;
    }
    // A file cut short would be read as the configuration at the next start,
    // so a failed write or close removes it.
    std::string_view rest = defaultConfig;
    while (!rest.empty()) {
        // write may take only part of the text; the loop sends the rest, and an interrupted call
        // is repeated.
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in. The code is saved first
            // because close and unlink may change errno.
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(path.c_str());
            log::Error("Could not create config file: %v", OsErrorText("write", path, err));
            return false;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Some file systems report a failed write only at close, so the file counts as written only
    // after this succeeds.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(path.c_str());
        log::Error("Could not create config file: %v", OsErrorText("close", path, err));
        return false;
    }
    return true;
}

std::optional<int> Start(Store& store, std::string_view cwd, const std::vector<std::string_view>& dirs) {
    store.SetConfigName(std::string(kConfigName));
    // Directories are searched in the order they are added. With an empty cwd the relative ones
    // are dropped and only the absolute ones remain.
    for (const auto dir : dirs) store.AddConfigPath(dir, cwd);
    store.SetDefault("api_url", Value::Text(std::string(kDefaultApiURL)));
    store.SetDefault("static_resource_dir", Value::Text("./res/static"));
    store.SetDefault("template_dir", Value::Text("./res/template"));
    store.SetDefault("debug_mode", Value::Boolean(false));

    const auto result = store.ReadInConfig();
    switch (result.outcome) {
        case Store::Outcome::Success: break;
        case Store::Outcome::NotFound:
            if (!writeCfg(cwd)) return 1;  // no file was made: a failure, and no claim that one was
            log::Warn("Generated config file \"lvwebconf.toml\", please edit and run again.");
            return 0;
        // Both error cases go on to the dump instead of stopping; in a store that has read no file
        // before, the defaults then answer every lookup.
        case Store::Outcome::ParseError: log::Error("Could not parse config file: %v", result.error); break;
        case Store::Outcome::OtherError:
            log::Error("Unknown error occured while reading config file: %v", result.error);
            break;
    }
    print(store);
    return std::nullopt;
}

void Init() {
    // A second call keeps the first store and its values.
    if (vi) {
        log::Error("Config already initialized, can't ititialize again");
        return;
    }
    vi = std::make_unique<Store>(".");
    // The test asks whether a status is present, not whether it is nonzero, so status 0 ends the
    // process too.
    if (const auto status = Start(*vi, CurrentDirectory())) std::exit(*status);
}

std::string ApiURL() { return Setting("api_url"); }
std::string StaticResourceDir() { return Setting("static_resource_dir"); }
std::string TemplateDir() { return Setting("template_dir"); }
bool DebugMode() { return vi && vi->GetBool("debug_mode"); }

}  // namespace larkvault::conf
