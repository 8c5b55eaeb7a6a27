// The map-entry cache of one execution. A page reads the same few keys of
// its data map over and over, and the same keys of each row of a list: the
// last key read is remembered, and the entries of the two maps read last are
// kept in order in a short array, which is quicker to search than the map's
// tree. The maps are held, so that their addresses cannot stand for other
// maps meanwhile. The keys are the tree's field names, alive for the run.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/template/value.h"

namespace platform::tmpl {

// What a missing field or key reads as.
inline const Value kNothing{};

class MapEntryCache {
public:
    const Value* map_entry(const Value& map, std::string_view key) {
        const ValueMap& m = map.as_map();
        const bool same_map = last_of_ == &m;
        if (same_map &&
            ((key.data() == last_key_.data() && key.size() == last_key_.size()) || same_name(last_key_, key)))
            return last_found_;
        const MapIndex& ix = index_of(map);
        const Value* found = &kNothing;
        if (ix.n || m.empty()) {
            for (std::size_t i = 0; i < ix.n; ++i)
                if (same_name(ix.entries[i].first, key)) {
                    found = ix.entries[i].second;
                    break;
                }
        } else if (auto it = m.find(key); it != m.end()) {
            found = &it->second;
        }
        last_of_ = &m;
        last_key_ = key;
        last_found_ = found;
        return found;
    }

    // map_entry() for an interned key: the same text is the same address.
    const Value* map_key(const Value& map, const char* key, std::size_t size) {
        if (last_key_.data() == key && last_of_ == &map.as_map()) return last_found_;
        return map_entry(map, std::string_view(key, size));
    }

private:
    static constexpr std::size_t kIndexed = 8;
    struct MapIndex {
        Value map;
        const ValueMap* of = nullptr;
        std::size_t n = 0;  // entries; none kept for a larger map
        std::pair<std::string_view, const Value*> entries[kIndexed];
    };

    MapIndex& index_of(const Value& map) {
        const ValueMap& m = map.as_map();
        if (maps_[0].of == &m) return recent_ = 0, maps_[0];
        if (maps_[1].of == &m) return recent_ = 1, maps_[1];
        recent_ ^= 1;
        MapIndex& ix = maps_[recent_];
        ix.map = map;
        ix.of = &m;
        ix.n = 0;
        if (m.size() <= kIndexed)
            for (const auto& [k, v] : m) ix.entries[ix.n++] = {k, &v};
        return ix;
    }

    MapIndex maps_[2];
    int recent_ = 0;                     // the slot of maps_ used last
    const ValueMap* last_of_ = nullptr;  // held in maps_
    std::string_view last_key_;
    const Value* last_found_ = nullptr;
};

}  // namespace platform::tmpl
