// A set of named templates that call each other: parsed once, then executed
// by name from many threads at once without any lock in the caller.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/template/error.h"
#include "platform/template/escape_hook.h"
#include "platform/template/value.h"
#include "platform/template/writer.h"

namespace platform::tmpl {

enum class Mode {
  Text,  // output is written as the template says
  Html,  // each page is escaped by its HTML context before its first execution
};

class Set {
 public:
  explicit Set(Mode mode = Mode::Text);
  ~Set();
  Set(const Set&) = delete;
  Set& operator=(const Set&) = delete;

  Mode mode() const noexcept;

  // Functions must be added before the texts that call them are parsed.
  void add_funcs(FuncMap funcs);

  // Parses text as the template `name` plus every template it defines.
  // A name already in the set is replaced, unless the new body is empty.
  // On failure the set is unchanged.
  Error parse(std::string_view name, std::string_view text);
  // Reads the file whole and parses it under its base name.
  Error parse_file(const std::string& path);

  // Executes the template `name` with dot set to data, writing into out as it
  // goes. In Html mode the first execution of a page escapes it; an escaping
  // failure is kept and returned by every execution of that page, before
  // anything is written.
  Error execute(Writer& out, std::string_view name, const Value& data) const;

  // True when the set holds a template of that name (its body may be empty).
  bool has(std::string_view name) const;
  // The names of all templates, sorted.
  std::vector<std::string> names() const;

  // Replaces the Html mode's preparation step (the HTML escaper by default).
  void set_escape_hook(EscapeHook hook);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::tmpl
