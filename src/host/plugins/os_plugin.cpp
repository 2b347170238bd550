// plugin:os — facts about the machine.
#include <sys/utsname.h>

#include <cstdlib>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "host/plugins/os_facts.hpp"
#include "host/plugins/plugin_rows.hpp"

namespace torvanel::host::plugins {

// Only the separator is changed; letter case and the language itself are not checked.
std::optional<std::string> bcp47_locale(std::string_view posix) {
  // "de_CH.UTF-8@euro" -> "de-CH"; "C" and "POSIX" name no language.
  std::string_view s = posix;
  // The cut comes before the test for "C", so that "C.UTF-8" is also recognised as naming no
  // language.
  if (auto at = s.find_first_of(".@"); at != std::string_view::npos) s = s.substr(0, at);
  if (s.empty() || s == "C" || s == "POSIX") return std::nullopt;
  std::string out(s);
  for (auto& c : out)
    if (c == '_') c = '-';
  return out;
}

std::optional<std::string> current_locale() {
  // An empty variable counts as unset. The first one with a value decides alone: LC_ALL=C gives
  // nullopt even when LANG is de_CH.UTF-8.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* v = std::getenv(name); v && *v) return bcp47_locale(v);
  return std::nullopt;
}

std::string os_version() {
  // The distribution's version (Debian "12"), else the kernel release.
  if (auto text = read_file_limited("/etc/os-release", 64 * 1024)) {
    for (auto line : split_lines(*text)) {
      if (!line.starts_with("VERSION_ID=")) continue;
      // 11 is the length of "VERSION_ID=".
      std::string_view v = line.substr(11);
      // Strips one pair of double quotes; the size test keeps a lone quote from counting as both
      // ends.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      // The line is a view into text, so the result is copied out. An empty value does not end the
      // search, and without a usable line the kernel release below is returned.
      if (!v.empty()) return std::string(v);
    }
  }
  utsname u{};
  // uname fills both this answer and os_arch; if it fails, the text is "unknown" rather than an
  // error, whereas hostname reports the failure.
  return ::uname(&u) == 0 ? std::string(u.release) : std::string("unknown");
}

std::string os_arch() {
  utsname u{};
  return ::uname(&u) == 0 ? std::string(u.machine) : std::string("unknown");
}

namespace os_ops {
Result<json> linux_name(const Invocation&) { return json("linux"); }
Result<json> version(const Invocation&) { return json(os_version()); }
Result<json> family(const Invocation&) { return json("unix"); }
Result<json> arch(const Invocation&) { return json(os_arch()); }
Result<json> exe_extension(const Invocation&) { return json(""); }
// The machine's own name, so the page can tell its own folders from another machine's.
Result<json> hostname(const Invocation&) {
  utsname u{};
  if (::uname(&u) != 0) return fail(call_error("uname"));
  return json(std::string(u.nodename));
}
// No usable locale is a normal answer, null, not a failure.
Result<json> locale(const Invocation&) {
  auto l = current_locale();
  return or_null<json>(l);
}
}  // namespace os_ops

}  // namespace torvanel::host::plugins
