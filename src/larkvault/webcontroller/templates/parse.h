#pragma once
// The process-wide template set: every file of the template directory,
// parsed once at start-up, then executed by page name from request threads.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/template/set.h"

namespace larkvault::webcontroller::templates {

// The collected file paths in scan order, filled by ParseTemplates.
extern std::vector<std::string> templatePaths;

// Start-up: scans TemplateDir(), logs "Template found: %s" for each file,
// then parses them all into one set. On the first failure logs "Template
// parsing failed: %v" and leaves the set absent. Called once, before any
// request is served.
void ParseTemplates();

// ParseTemplates on a given directory.
void ParseTemplatesFrom(const std::string& dir);

// Executes the page `name` with data, writing into out as it goes. With the
// set absent it fails as for a name the set lacks, writing nothing.
platform::tmpl::Error ExecutePage(platform::tmpl::Writer& out, std::string_view name,
                                  const platform::tmpl::Value& data);

// The scan step: every non-directory entry below root, depth first, names
// in byte order, paths "/"-joined and cleaned; links are not followed and
// entries that can't be examined are skipped.
std::vector<std::string> scan(const std::string& root);

}  // namespace larkvault::webcontroller::templates
