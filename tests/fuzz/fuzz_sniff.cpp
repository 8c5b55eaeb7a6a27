// Content sniffing: any bytes give a media type, decided by the first 512.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "platform/sniff/sniff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string type = platform::sniff::detect_content_type(in);
    FUZZ_CHECK(!type.empty());
    FUZZ_CHECK(type.find('/') != std::string::npos);
    if (in.size() > platform::sniff::kSniffLen)
        FUZZ_CHECK(type == platform::sniff::detect_content_type(in.substr(0, platform::sniff::kSniffLen)));
    return 0;
}
