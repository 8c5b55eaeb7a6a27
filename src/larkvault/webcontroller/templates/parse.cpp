#include "larkvault/webcontroller/templates/parse.h"

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>

#include "larkvault/webcontroller/templates/funcs.h"

#include "larkvault/conf/config.h"
#include "larkvault/log/log.h"
#include "platform/text/path.h"

namespace larkvault::webcontroller::templates {

namespace tmpl = platform::tmpl;

std::vector<std::string> templatePaths;

namespace {

// Written during start-up only; request threads read it afterwards.
std::unique_ptr<tmpl::Set> templates;

void logFound(const std::string& path) { log::Info("Template found: %s", path); }

void logFailed(const std::string& message) { log::Error("Template parsing failed: %v", message); }

void walk(const std::string& path, std::vector<std::string>& out) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        out.push_back(path);
        logFound(path);
        return;
    }
    DIR* d = ::opendir(path.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) walk(platform::text::clean_path(path + "/" + n), out);
}

// A set with nothing in it, so that executing while the set is absent
// fails exactly as for a missing name.
const tmpl::Set& emptySet() {
    static const tmpl::Set set(tmpl::Mode::Html);
    return set;
}

}  // namespace

std::vector<std::string> scan(const std::string& root) {
    std::vector<std::string> out;
    walk(root, out);
    return out;
}

// Drops the old set before scanning, so a failed call leaves none rather than the previous one.
// templatePaths keeps the files found even when parsing fails.
void ParseTemplatesFrom(const std::string& dir) {
    templatePaths.clear();
    templates.reset();
    templatePaths = scan(dir);

    auto set = std::make_unique<tmpl::Set>(tmpl::Mode::Html);
    // Added before parsing, so that the function names are known when the files are read.
    set->add_funcs(funcMap);
    if (templatePaths.empty()) {
        logFailed("template: no template files found in " + dir);
        return;
    }
    for (const auto& path : templatePaths) {
        if (tmpl::Error err = set->parse_file(path)) {
            logFailed(err.message());
            return;
        }
    }
    templates = std::move(set);
}

void ParseTemplates() { ParseTemplatesFrom(conf::TemplateDir()); }

tmpl::Error ExecutePage(tmpl::Writer& out, std::string_view name, const tmpl::Value& data) {
    // Without a published set the empty one gives the caller an ordinary error instead of a null
    // dereference.
    const tmpl::Set& set = templates ? *templates : emptySet();
    return set.execute(out, name, data);
}

}  // namespace larkvault::webcontroller::templates
