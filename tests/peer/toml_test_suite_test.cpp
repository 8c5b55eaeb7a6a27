// The toml-test corpus as published (Debian: golang-github-burntsushi-toml-dev)
// read as the server's configuration file: every valid document loads without
// a parse error line, every invalid one gives that line and the defaults.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "larkvault/conf/config.h"
#include "larkvault/conf/store.h"
#include "larkvault/log/log.h"
#include "peer_support.h"

namespace {

// Both tests search the log for this text, so it has to match the line the configuration code
// writes.
const char kParseErrorLine[] = "Could not parse config file: ";

std::string corpus() {
    return peer::locate("LV_TOML_TEST_DIR",
                        {"/usr/share/gocode/src/github.com/BurntSushi/toml/internal/toml-test/tests"});
}

// What is kept of one start-up after its store, log and directory are gone. `stopped` is set when
// Start returned a value.
struct Outcome {
    std::string log;
    std::vector<std::string> keys;
    std::string api_url, static_dir, template_dir;
    bool debug = false;
    bool stopped = false;
};

// One start-up of the configuration store with `document` as the working
// directory's lvwebconf.toml.
Outcome start_with(const std::string& document) {
    // mkdtemp writes the generated name over the X's, so this must be a writable array and not a
    // string constant.
    char tmpl[] = "/tmp/lvpeer-toml-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    // The temporary stream closes at the end of the statement, so the document is on disk before
    // Start looks for it.
    std::ofstream(dir + "/lvwebconf.toml", std::ios::binary) << document;

    // The log goes to a file in memory, so each document's lines stay separate and nothing has to
    // be deleted afterwards.
    const int fd = ::memfd_create("log", 0);
    larkvault::log::SetOutputForTesting(fd);
    larkvault::conf::Store store;
    Outcome out;
    out.stopped = larkvault::conf::Start(store, dir, {"."}).has_value();
    // Logging is pointed back to standard output before the descriptor is closed below.
    larkvault::log::SetOutputForTesting(STDOUT_FILENO);
    char buf[65536];
    for (off_t at = 0;;) {
        // Reading by position starts at the first byte, although the logger's writes have moved
        // the descriptor's own offset to the end.
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n <= 0) break;
        out.log.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    ::close(fd);
    std::filesystem::remove_all(dir);

    out.keys = store.AllKeys();
    out.api_url = store.GetString("api_url");
    out.static_dir = store.GetString("static_resource_dir");
    out.template_dir = store.GetString("template_dir");
    out.debug = store.GetBool("debug_mode");
    return out;
}

// Documents of the valid set that use what only the TOML 1.1 draft allows;
// the reader follows TOML 1.0.0, which refuses them.
struct Beyond10 {
    // Path relative to the corpus root, in the form relative() produces.
    const char* file;
    const char* why;
};
constexpr Beyond10 kBeyondToml10[] = {
    {"valid/string/escape-esc.toml", "the \\e escape is new in TOML 1.1"},
};

// Null means the document is expected to load.
const Beyond10* beyond_toml10(const std::string& rel) {
    for (const auto& b : kBeyondToml10)
        if (rel == b.file) return &b;
    return nullptr;
}

std::string relative(const std::string& path, const std::string& root) {
    return std::filesystem::relative(path, root).string();
}

TEST(TomlTestSuite, EveryValidDocumentLoads) {
    const std::string root = corpus();
    if (root.empty())
        GTEST_SKIP() << "toml-test corpus not installed (apt-get install golang-github-burntsushi-toml-dev, or set "
                        "LV_TOML_TEST_DIR)";
    const auto files = peer::files_below(root + "/valid", ".toml");
    ASSERT_FALSE(files.empty());
    std::vector<std::string> failed;
    std::size_t loaded = 0;
    for (const auto& f : files) {
        const std::string rel = relative(f, root);
        const Outcome o = start_with(peer::read_file(f));
        // The missing error line alone would prove little, since a start that logged nothing would
        // pass too. The configuration line shows that loading got through to the end.
        const bool ok = !o.stopped && o.log.find(kParseErrorLine) == std::string::npos &&
                        o.log.find("Web UI configuration:") != std::string::npos;
        loaded += ok;
        if (const Beyond10* b = beyond_toml10(rel)) {
            std::printf("peer-note: %s is refused: %s, and the reader follows TOML 1.0.0\n", b->file, b->why);
            // A listed document must keep failing, so the list cannot go stale unnoticed. It still
            // counts in the reported total, which therefore exceeds the loaded number even when
            // the test passes.
            EXPECT_FALSE(ok) << rel << " loads now: take it off the TOML 1.1 list";
            continue;
        }
        if (!ok) failed.push_back(rel + "\n" + o.log);
    }
    peer::report("toml-test valid documents loaded", loaded, files.size());
    // front() is evaluated only when the expectation fails, and then the list has an entry.
    EXPECT_TRUE(failed.empty()) << failed.size() << " valid documents did not load, the first: " << failed.front();
}

TEST(TomlTestSuite, EveryInvalidDocumentIsRefusedAndTheDefaultsApply) {
    const std::string root = corpus();
    if (root.empty())
        GTEST_SKIP() << "toml-test corpus not installed (apt-get install golang-github-burntsushi-toml-dev, or set "
                        "LV_TOML_TEST_DIR)";
    const auto files = peer::files_below(root + "/invalid", ".toml");
    ASSERT_FALSE(files.empty());
    // Compared as a whole and in this order, so a single key left over from a half-read document
    // is enough to fail.
    const std::vector<std::string> default_keys = {"api_url", "debug_mode", "static_resource_dir", "template_dir"};
    std::vector<std::string> failed;
    for (const auto& f : files) {
        const Outcome o = start_with(peer::read_file(f));
        // The start must carry on in spite of the error: a server that stopped does not count as
        // having refused the document.
        const bool refused = !o.stopped && o.log.find(kParseErrorLine) != std::string::npos;
        const bool defaults = o.keys == default_keys && o.api_url == "http://127.0.0.1:8080/api" &&
                              o.static_dir == "./res/static" && o.template_dir == "./res/template" && !o.debug;
        // A document fails if it was accepted or if any setting differs from its default, so
        // values read before the error must not survive.
        if (!refused || !defaults) failed.push_back(relative(f, root));
    }
    peer::report("toml-test invalid documents refused", files.size() - failed.size(), files.size());
    std::string list;
    for (const auto& f : failed) list += "\n  " + f;
    EXPECT_TRUE(failed.empty()) << failed.size() << " invalid documents were not refused:" << list;
}

}  // namespace
