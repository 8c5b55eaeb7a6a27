#pragma once
// Executing a page of the template set into the response, and the data the
// pages get.
#include <string>
#include <string_view>

#include "larkvault/larkapi/fileInfo.h"
#include "platform/http/response_writer.h"
#include "platform/template/value.h"

namespace larkvault::webcontroller {

using PageData = platform::tmpl::Value;

// Executes the page `name` with `data` straight into the response. Returns the
// engine's description of a failure, or the empty text.
std::string executePage(platform::http::ResponseWriter& w, std::string_view name, const PageData& data);

PageData noData();
PageData historyData(const std::string& apiURL);
PageData fileData(const larkapi::FileInfo& info);
PageData fileData(larkapi::FileInfo&& info);
PageData demoData();

}  // namespace larkvault::webcontroller
