#pragma once
#include <string_view>

#include "platform/router/router.h"

namespace larkvault::init {

// Brings the process up: logger, start line, configuration, templates, and
// the route table under `prefix`. Called once, before serving.
void Init(platform::router::Router& r, std::string_view prefix);

}  // namespace larkvault::init
