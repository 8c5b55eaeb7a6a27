#pragma once
// Back-end addresses as the exchange needs them: checked, in normal form,
// with the host, port and pool key read out once.
#include <string>
#include <string_view>

namespace larkvault::larkapi::detail {

struct Target {
    std::string scheme, host;  // host bare, without brackets
    int port = 0;
    std::string sent;   // the address in normal form, as it goes out
    std::string shown;  // the same with any password masked, for error descriptions
    std::string proxy;  // the proxy it goes through, or empty text for none
    std::string key;    // "scheme://host:port via proxy": exchanges with the same key share connections
};

// Checks that `address` is an absolute http or https URL and chooses its
// proxy (from the environment, read once); the error text, worded as the
// reference client words it, or empty.
std::string parseTarget(const std::string& address, Target& t);

// The address `base` + `suffix`, where `suffix` is a path already in normal
// form ("/file/ID/info"): the base is parsed once per distinct value on each
// thread, and the suffix appended to its forms, when that gives what parsing
// the whole would; else the whole is parsed.
std::string targetBelow(std::string_view base, std::string_view suffix, Target& t);

}  // namespace larkvault::larkapi::detail
