/*
 * Finds the configuration file, parses it with toml++ and converts the result into Value trees
 * that lookups walk. ReadInConfig fills the file table and SetDefault the table of defaults; Get
 * asks the first and then the second. Keys are lower-cased when stored and again when looked up,
 * which makes lookups ignore case. The name and directories must be set before ReadInConfig, while
 * defaults may be added at any time.
 */
#include "larkvault/conf/store.h"

#include <sys/stat.h>

#include <toml++/toml.h>
#include <algorithm>
#include <set>

#include "larkvault/conf/file_access.h"
#include "platform/fmt/fmt.h"
#include "platform/text/ascii.h"
#include "platform/text/path.h"

namespace larkvault::conf {

namespace {

using platform::text::to_lower;

std::string TwoDigits(int n) { return platform::fmt::format("%02d", n); }

std::string DateText(const toml::date& d) {
    return platform::fmt::format("%04d-%02d-%02d", static_cast<int>(d.year), static_cast<int>(d.month),
                                 static_cast<int>(d.day));
}

// "15:04:05" with the fraction of a second, trailing zeros dropped.
std::string TimeText(const toml::time& t) {
    std::string s = TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second);
    if (t.nanosecond != 0) {
        // Padding to nine digits keeps the leading zeros: 50000000 ns becomes "050000000" and,
        // once trimmed, "05". The nonzero check above guarantees that the trimming stops.
        std::string frac = platform::fmt::format("%09d", static_cast<int>(t.nanosecond));
        while (frac.back() == '0') frac.pop_back();
        s += "." + frac;
    }
    return s;
}

// An offset date-time prints like a time value with its zone: UTC when the
// offset is zero, otherwise the offset stands for the zone's name
// ("1979-05-27 00:32:00 -0700 -0700"). Local forms have no zone part.
std::string DateTimeText(const toml::date_time& dt) {
    std::string s = DateText(dt.date) + " " + TimeText(dt.time);
    if (dt.offset) {
        const int minutes = dt.offset->minutes;
        if (minutes == 0) return s + " +0000 UTC";
        // The sign is taken off before dividing so that neither part carries one: -450 minutes
        // gives 450, then 7 and 30, printed as "-0730".
        const int m = minutes < 0 ? -minutes : minutes;
        const std::string zone = (minutes < 0 ? "-" : "+") + TwoDigits(m / 60) + TwoDigits(m % 60);
        s += " " + zone + " " + zone;
    }
    return s;
}

// Declared early because tables and nodes convert each other recursively.
Value Convert(const toml::node& node, bool lower_keys);

Value::Table ConvertTable(const toml::table& table, bool lower_keys) {
    Value::Table out;
    for (const auto& [key, node] : table) {
        Value v = Convert(node, lower_keys);
        std::string name = lower_keys ? to_lower(key.str()) : std::string(key.str());
        // try_emplace leaves v unmoved when the key is already there, which is why the code below
        // can still use it.
        auto [it, inserted] = out.try_emplace(std::move(name), std::move(v));
        if (inserted) continue;
        // Two spellings of one key. Tables are merged; otherwise the spelling that
        // sorts last wins, which makes the all-lower-case one win.
        if (it->second.is_table() && v.is_table()) {
            // The merge goes one level deep: an inner key present in both tables takes the later
            // value whole, even if that value is a table.
            for (auto& [k, inner] : v.table()) it->second.table()[k] = std::move(inner);
        } else {
            it->second = std::move(v);
        }
    }
    return out;
}

Value Convert(const toml::node& node, bool lower_keys) {
    // The node's type picks the branch, so the as_ call in it cannot return null.
    switch (node.type()) {
        case toml::node_type::table: return Value::MakeTable(ConvertTable(*node.as_table(), lower_keys));
        case toml::node_type::array: {
            Value::Array items;
            for (const auto& item : *node.as_array())
                items.push_back(Convert(item, false));  // keys inside arrays stay as written
            return Value::MakeArray(std::move(items));
        }
        case toml::node_type::string: return Value::Text(std::string(node.as_string()->get()));
        case toml::node_type::integer: return Value::Integer(node.as_integer()->get());
        case toml::node_type::floating_point: return Value::Float(node.as_floating_point()->get());
        case toml::node_type::boolean: return Value::Boolean(node.as_boolean()->get());
        // Dates and times are kept as printed text, so readers of a Value need no TOML types.
        case toml::node_type::date: return Value::DateTime(DateText(node.as_date()->get()));
        case toml::node_type::time: return Value::DateTime(TimeText(node.as_time()->get()));
        case toml::node_type::date_time: return Value::DateTime(DateTimeText(node.as_date_time()->get()));
        default: return Value();
    }
}

// Adds the dotted name of each value that is not a table: port inside server becomes
// "server.port". An array counts as one leaf, and an empty table adds nothing.
void CollectLeaves(const Value::Table& table, const std::string& prefix, std::set<std::string>& keys) {
    for (const auto& [key, v] : table) {
        const std::string full = prefix.empty() ? key : prefix + "." + key;
        if (v.is_table()) {
            CollectLeaves(v.table(), full, keys);
        } else {
            keys.insert(full);
        }
    }
}

}  // namespace

const std::vector<std::string_view> Store::kExtensions = {"json",       "toml",  "yaml", "yml",
                                                          "properties", "props", "prop", "hcl"};

void Store::AddConfigPath(std::string_view dir, std::string_view cwd) {
    std::string abs;
    if (!dir.empty() && dir[0] == '/') {
        abs = dir;
    } else if (!cwd.empty()) {
        abs = JoinPath(cwd, dir);
    } else {
        return;
    }
    abs = platform::text::clean_path(abs);
    // Comparing cleaned absolute paths lets two spellings of one directory count once; the first
    // one added keeps its place in the search order.
    if (std::find(dirs_.begin(), dirs_.end(), abs) == dirs_.end()) dirs_.push_back(std::move(abs));
}

void Store::SetDefault(std::string_view key, Value v) {
    const auto path = SplitKey(key);
    Value::Table* table = &defaults_;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        Value& next = (*table)[path[i]];
        // A plain value standing where a table is needed is replaced: after a default for "a",
        // setting "a.b" discards the first. SplitKey returns at least one part, so path.back()
        // below is valid.
        if (!next.is_table()) next = Value();
        table = &next.table();
    }
    (*table)[path.back()] = std::move(v);
}

Store::ReadResult Store::ReadInConfig() {
    found_.clear();
    // Directory order outranks extension order: a .yml file in the first directory is chosen over
    // a .toml file in the second.
    for (const auto& dir : dirs_) {
        for (const auto ext : kExtensions) {
            const std::string candidate = JoinPath(dir, name_ + "." + std::string(ext));
            struct stat st;
            // A directory with a matching name also ends the search, and the attempt to read it
            // then fails as OtherError. A stat failure of whatever kind just moves on to the next
            // candidate.
            if (::stat(candidate.c_str(), &st) == 0) {  // any kind of entry counts
                found_ = candidate;
                break;
            }
        }
        if (!found_.empty()) break;
    }
    if (found_.empty()) return {Outcome::NotFound, ""};

    std::string error;
    const auto content = ReadWholeFile(found_, error);
    if (!content) return {Outcome::OtherError, error};

    // Cleared only once the content is in hand, so a failed read keeps earlier values, whereas a
    // parse error leaves the table empty and the defaults in force.
    file_.clear();
    try {
        const toml::table doc = toml::parse(*content, found_);
        file_ = ConvertTable(doc, true);
    } catch (const toml::parse_error& e) {
        const auto& where = e.source().begin;
        return {Outcome::ParseError,
                platform::fmt::format("While parsing config: (%d, %d): %s", static_cast<long long>(where.line),
                                      static_cast<long long>(where.column), e.description())};
    }
    return {Outcome::Success, ""};
}

// "Server.Port" gives "server" and "port"; a key without the delimiter, even an empty one, gives a
// single part.
std::vector<std::string> Store::SplitKey(std::string_view key) const {
    const std::string lower = to_lower(key);
    std::vector<std::string> parts;
    std::size_t i = 0;
    for (;;) {
        // An empty delimiter would match at every position without moving forward, so the key is
        // then kept whole.
        const std::size_t j = delimiter_.empty() ? std::string::npos : lower.find(delimiter_, i);
        if (j == std::string::npos) {
            parts.push_back(lower.substr(i));
            return parts;
        }
        parts.push_back(lower.substr(i, j - i));
        i = j + delimiter_.size();
    }
}

// Tries the longest run of parts as one key first, so that a key whose own
// name holds the delimiter (a quoted TOML key) is found too.
const Value* Store::Find(const Value::Table& table, const std::vector<std::string>& path, std::size_t from) const {
    // For the parts a, b, c the keys tried are "a.b.c", "a.b" and "a". At least one part is left
    // on each call, since the recursion happens only when parts remain.
    for (std::size_t n = path.size() - from; n >= 1; --n) {
        std::string key = path[from];
        for (std::size_t k = from + 1; k < from + n; ++k) key += delimiter_ + path[k];
        const auto it = table.find(key);
        if (it == table.end()) continue;
        if (from + n == path.size()) return &it->second;
        if (it->second.is_table()) {
            // A miss inside this table does not end the search: a shorter run is tried next, so a
            // quoted "a.b" table without c does not hide c under a, then b.
            if (const Value* v = Find(it->second.table(), path, from + n)) return v;
        }
    }
    return nullptr;
}

// The pointer leads into the store's own tables, so do not keep it across a ReadInConfig or
// SetDefault. A table found in the file is returned as it is, without the defaults below the same
// key.
const Value* Store::Get(std::string_view key) const {
    const auto path = SplitKey(key);
    if (const Value* v = Find(file_, path, 0)) return v;
    // SetDefault splits its keys, so no default's name holds the delimiter and a walk part by part
    // is enough.
    const Value::Table* table = &defaults_;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto it = table->find(path[i]);
        if (it == table->end()) return nullptr;
        if (i + 1 == path.size()) return &it->second;
        if (!it->second.is_table()) return nullptr;
        table = &it->second.table();
    }
    return nullptr;
}

// The default steps in only when the file lacks the key; a file value that does not convert gives
// "" here, and false in GetBool.
std::string Store::GetString(std::string_view key) const {
    const Value* v = Get(key);
    return v ? v->AsText() : "";
}

bool Store::GetBool(std::string_view key) const {
    const Value* v = Get(key);
    return v && v->AsBool();
}

std::vector<std::string> Store::AllKeys() const {
    // One set takes both tables, which sorts the names and drops duplicates.
    std::set<std::string> keys;
    CollectLeaves(file_, "", keys);
    CollectLeaves(defaults_, "", keys);
    return {keys.begin(), keys.end()};
}

}  // namespace larkvault::conf
