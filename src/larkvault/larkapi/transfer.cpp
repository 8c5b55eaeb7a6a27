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

void prepareLoop(platform::task::EventLoop& loop) {
    detail::applyPoolLimits();
    platform::client::prepareLoop(loop);
}

}  // namespace larkvault::larkapi
