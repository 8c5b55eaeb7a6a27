#include "larkvault/larkapi/transfer.h"

#include "larkvault/larkapi/client_options.h"
#include "platform/client/transfer.h"

namespace larkvault::larkapi {

void detail::applyPoolLimits() {
    static const bool once = [] {
        platform::client::setPoolLimits({detail::kMaxIdlePerHost, detail::kMaxIdle, detail::kIdleTimeout});
        return true;
    }();
    (void)once;
}

void prepareLoop(boost::asio::io_context& io) {
    detail::applyPoolLimits();
    platform::client::prepareLoop(io);
}

}  // namespace larkvault::larkapi
