/*
 * Builds the values that need more than a scalar and gives read access to them. The factories set
 * a kind and a static default name, then move their data into the Compound that own_compound
 * supplies. Copies of an Arg share that Compound, so every write goes through own_compound first.
 * The accessors return empty constants when there is no Compound, so scalars need not allocate
 * one.
 */
#include "platform/fmt/arg.h"

namespace platform::fmt {

namespace {
const std::vector<Arg> kNoItems;
const std::vector<std::pair<Arg, Arg>> kNoEntries;
const std::vector<std::pair<std::string, Arg>> kNoFields;
const Arg::Printer kNoPrinter;
}  // namespace

Arg::Compound& Arg::own_compound() {
    if (!c_) {
        c_ = std::make_shared<Compound>();
    } else if (c_.use_count() > 1) {
        // Another Arg holds the same Compound and would see the write, so this one moves to its
        // own copy.
        c_ = std::make_shared<Compound>(*c_);
    }
    return *c_;
}

Arg Arg::list(std::vector<Arg> items) {
    Arg a;
    a.kind_ = Kind::List;
    a.type_ = "[]interface {}";
    a.own_compound().items = std::move(items);
    return a;
}

Arg Arg::map(std::vector<std::pair<Arg, Arg>> entries) {
    Arg a;
    a.kind_ = Kind::Map;
    a.type_ = "map[interface {}]interface {}";
    a.own_compound().entries = std::move(entries);
    return a;
}

Arg Arg::record(std::vector<std::pair<std::string, Arg>> fields) {
    Arg a;
    a.kind_ = Kind::Record;
    a.type_ = "struct";
    a.own_compound().fields = std::move(fields);
    return a;
}

Arg Arg::custom(Printer print, std::string type_name) {
    Arg a;
    a.kind_ = Kind::Custom;
    a.type_ = "custom";
    auto& c = a.own_compound();
    c.print = std::move(print);
    c.type_name = std::move(type_name);
    return a;
}

Arg& Arg::with_type_name(std::string name) {
    own_compound().type_name = std::move(name);
    return *this;
}

std::string_view Arg::type_name() const {
    // An empty name counts as not given.
    if (c_ && !c_->type_name.empty()) return c_->type_name;
    return type_;
}

const std::vector<Arg>& Arg::items() const { return c_ ? c_->items : kNoItems; }
const std::vector<std::pair<Arg, Arg>>& Arg::entries() const { return c_ ? c_->entries : kNoEntries; }
const std::vector<std::pair<std::string, Arg>>& Arg::fields() const { return c_ ? c_->fields : kNoFields; }
const Arg::Printer& Arg::printer() const { return c_ ? c_->print : kNoPrinter; }

}  // namespace platform::fmt
