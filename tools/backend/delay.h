#pragma once
// The stand-in back-end's answer delay, for trying the web UI against a
// back-end that is far away.
#include <chrono>

namespace backend {

// Waits `d` before the caller goes on. Inside a request's task the task is
// suspended on a timer of its loop, so a waiting request holds no thread;
// elsewhere the calling thread sleeps. Returns early when the task is
// cancelled (the server is stopping).
void pause_for(std::chrono::milliseconds d);

}  // namespace backend
