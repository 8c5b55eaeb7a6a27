#pragma once
// The configuration store: a file found by name in a list of directories,
// parsed as TOML, its values looked up over a table of defaults.

#include <string>
#include <string_view>
#include <vector>

#include "larkvault/conf/value.h"

namespace larkvault::conf {

class Store {
public:
    enum class Outcome { Success, NotFound, ParseError, OtherError };
    struct ReadResult {
        Outcome outcome;
        std::string error;  // the error's text for the two error outcomes
    };

    // Extensions tried in each directory, in this order.
    static const std::vector<std::string_view> kExtensions;

    explicit Store(std::string key_delimiter = ".") : delimiter_(std::move(key_delimiter)) {}

    // The content of the file found is parsed as TOML, whatever its extension.
    void SetConfigName(std::string name) { name_ = std::move(name); }
    // A relative dir is made absolute against cwd (skipped when cwd is empty,
    // i.e. unknown); then it is cleaned and added unless already listed.
    void AddConfigPath(std::string_view dir, std::string_view cwd);
    void SetDefault(std::string_view key, Value v);

    const std::vector<std::string>& SearchDirs() const { return dirs_; }
    const std::string& ConfigFileUsed() const { return found_; }

    // Searches, reads and parses. Logs nothing.
    ReadResult ReadInConfig();

    // The value at a key ("server.port"), file over defaults; nullptr when none.
    const Value* Get(std::string_view key) const;
    std::string GetString(std::string_view key) const;
    bool GetBool(std::string_view key) const;
    // Every leaf of the file values and every default, by full lower-case key,
    // without duplicates, in byte order.
    std::vector<std::string> AllKeys() const;

private:
    std::vector<std::string> SplitKey(std::string_view key) const;
    const Value* Find(const Value::Table& table, const std::vector<std::string>& path, std::size_t from) const;

    std::string delimiter_;
    std::string name_;
    std::vector<std::string> dirs_;
    std::string found_;
    Value::Table file_;
    Value::Table defaults_;
};

}  // namespace larkvault::conf
