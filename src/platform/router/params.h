#pragma once
// Route parameters: the values of a matched pattern's wildcards, in pattern order.
#include <string>
#include <string_view>
#include <vector>

namespace platform::router {

struct Param {
    std::string key;
    std::string value;
};

class Params {
public:
    // The value of the first pair with that name, or the empty text.
    std::string_view by_name(std::string_view name) const noexcept {
        for (const Param& p : list_)
            if (p.key == name) return p.value;
        return {};
    }
    const std::vector<Param>& list() const noexcept { return list_; }
    bool empty() const noexcept { return list_.empty(); }
    std::size_t size() const noexcept { return list_.size(); }

    void push(std::string_view key, std::string_view value) {
        list_.push_back(Param{std::string(key), std::string(value)});
    }
    void pop() { list_.pop_back(); }
    void clear() noexcept { list_.clear(); }

private:
    std::vector<Param> list_;
};

}  // namespace platform::router
