// Contextual escaping of HTML pages: each value a template inserts is
// escaped for where it lands (element text, attribute, URL, script, style).
#pragma once

#include <string_view>

#include "platform/template/error.h"
#include "platform/template/escape_hook.h"

namespace platform::tmpl::escape {

// Works out the context of every action of the page `name` and of the
// templates it calls, and edits their pipelines to end in the escaping
// functions for it (adding copies of called templates for other contexts).
// Returns the first context that cannot be decided, worded as
// "html/template:NAME:LINE:COL: ...". Edits go through set, which publishes
// them only when this succeeds.
Error escape_template(EscapeAccess& set, std::string_view name);

}  // namespace platform::tmpl::escape
