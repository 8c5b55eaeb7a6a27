// The configuration file: any content is read as TOML, then every key is
// looked up, converted and dumped as at start-up. A file either loads or gives
// a positioned parse error; nothing else.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "larkvault/conf/config.h"
#include "larkvault/conf/store.h"
#include "larkvault/log/log.h"

namespace {

struct Scratch {
    std::string dir;
    std::string file;
    Scratch() {
        char tmpl[] = "/tmp/lvfuzz-conf-XXXXXX";
        dir = ::mkdtemp(tmpl);
        file = dir + "/lvwebconf.toml";
        // The settings dump goes nowhere.
        larkvault::log::SetOutputForTesting(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    }
    ~Scratch() {
        ::unlink(file.c_str());
        ::rmdir(dir.c_str());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    const int fd = ::open(scratch.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, data, size) == static_cast<ssize_t>(size));
    ::close(fd);

    larkvault::conf::Store store;
    store.SetConfigName("lvwebconf");
    store.AddConfigPath(scratch.dir, "");
    store.SetDefault("api_url", larkvault::conf::Value::Text("http://127.0.0.1:8080/api"));
    store.SetDefault("debug_mode", larkvault::conf::Value::Boolean(false));
    const auto result = store.ReadInConfig();
    FUZZ_CHECK(result.outcome == larkvault::conf::Store::Outcome::Success ||
               result.outcome == larkvault::conf::Store::Outcome::ParseError);
    if (result.outcome == larkvault::conf::Store::Outcome::ParseError) {
        FUZZ_CHECK(result.error.rfind("While parsing config: (", 0) == 0);
        FUZZ_CHECK(store.GetString("api_url") == "http://127.0.0.1:8080/api");
    }

    for (const std::string& key : store.AllKeys()) {
        FUZZ_CHECK(store.Get(key) != nullptr);
        (void)store.GetString(key);
        (void)store.GetBool(key);
    }
    larkvault::conf::print(store);
    return 0;
}
