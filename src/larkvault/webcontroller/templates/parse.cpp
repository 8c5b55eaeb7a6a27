#include "larkvault/webcontroller/templates/parse.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

#include "larkvault/webcontroller/templates/funcs.h"

#if __has_include("larkvault/log/log.h")
#include "larkvault/log/log.h"
#define LV_HAVE_LOG 1
#endif
#if __has_include("larkvault/conf/config.h")
#include "larkvault/conf/config.h"
#define LV_HAVE_CONF 1
#endif

namespace larkvault::webcontroller::templates {

namespace tmpl = platform::tmpl;

std::vector<std::string> templatePaths;

namespace {

// Written during start-up only; request threads read it afterwards.
std::unique_ptr<tmpl::Set> templates;

void logFound(const std::string& path) {
#ifdef LV_HAVE_LOG
  log::Info("Template found: %s", path);
#else
  (void)path;
#endif
}

void logFailed(const std::string& message) {
#ifdef LV_HAVE_LOG
  log::Error("Template parsing failed: %v", message);
#else
  (void)message;
#endif
}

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
  for (const auto& n : names) walk(cleanPath(path + "/" + n), out);
}

// A set with nothing in it, so that executing while the set is absent
// fails exactly as for a missing name.
const tmpl::Set& emptySet() {
  static const tmpl::Set set(tmpl::Mode::Html);
  return set;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view el = path.substr(i, j - i);
    i = j + 1;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(el);
      continue;
    }
    parts.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::vector<std::string> scan(const std::string& root) {
  std::vector<std::string> out;
  walk(root, out);
  return out;
}

void ParseTemplatesFrom(const std::string& dir) {
  templatePaths.clear();
  templates.reset();
  templatePaths = scan(dir);

  auto set = std::make_unique<tmpl::Set>(tmpl::Mode::Html);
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

void ParseTemplates() {
#ifdef LV_HAVE_CONF
  ParseTemplatesFrom(conf::TemplateDir());
#else
  ParseTemplatesFrom("");
#endif
}

const tmpl::Set* Current() { return templates.get(); }

tmpl::Error ExecutePage(tmpl::Writer& out, std::string_view name, const tmpl::Value& data) {
  const tmpl::Set& set = templates ? *templates : emptySet();
  return set.execute(out, name, data);
}

}  // namespace larkvault::webcontroller::templates
