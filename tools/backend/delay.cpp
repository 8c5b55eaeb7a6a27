/*
 * Sleeps for a positive delay; zero or less returns at once.
 */
#include "backend/delay.h"

#include "platform/task/task.h"

namespace backend {

void pause_for(std::chrono::milliseconds d) {
    if (d.count() > 0) platform::task::sleep_for(d);
}

}  // namespace backend
