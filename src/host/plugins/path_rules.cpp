/*
 * Computes paths as text and finds the base folders behind the plugin:path operations. join_paths
 * and resolve_paths both build one long string and leave the clean-up to normalize_path, so the
 * rules for ".", ".." and doubled slashes live in one place. The textual operations never look at
 * the disk, so symbolic links are not followed. base_directory does depend on the machine: it
 * draws on app_dirs, environment variables, the user-dirs file and the link to the running
 * executable. Nothing is cached here, so each call reads these again.
 */
#include "host/plugins/path_rules.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "core/text.hpp"

namespace torvanel::host::plugins {

namespace fs = std::filesystem;

// Splits at "/" and keeps the surviving segments as a stack: "/a/./b//../c/" leaves a and c and
// gives "/a/c/".
std::string normalize_path(std::string_view path) {
  if (path.empty()) return ".";
  bool absolute = path.front() == '/';
  bool trailing = path.back() == '/';
  std::vector<std::string_view> out;
  std::size_t at = 0;
  // The bound includes path.size(), where substr still gives an empty segment; at then moves past
  // the end and stops the loop.
  while (at <= path.size()) {
    auto end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    auto seg = path.substr(at, end - at);
    at = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." removes the segment before it. With nothing to remove, a relative path keeps it
      // ("../../a" stays whole) and an absolute one drops it ("/../a" becomes "/a"). A kept ".."
      // must not be removed by the next one, hence the test of out.back().
      if (!out.empty() && out.back() != "..") out.pop_back();
      else if (!absolute) out.push_back(seg);
      continue;
    }
    out.push_back(seg);
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) result += '/';
    result.append(out[i]);
  }
  // Returns before the trailing slash is added, so "a/../" gives "." and not "./".
  if (result.empty()) return absolute ? "/" : ".";
  if (trailing && result != "/") result += '/';
  return result;
}

// Empty parts are skipped, so {"", "a"} gives "a" and not "/a". A later absolute part does not
// start over: {"/a", "/b"} gives "/a/b", where resolve_paths would give "/b".
std::string join_paths(std::span<const std::string> parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return normalize_path(joined);
}

std::string resolve_paths(std::span<const std::string> parts, std::string_view cwd) {
  std::string resolved;
  // Runs from the last part and puts each earlier one in front, stopping at the first absolute
  // one: {"/a", "/c", "d"} gives "/c/d" and never reads "/a".
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + "/" + resolved;
    if (it->front() == '/') break;
  }
  // cwd is used only if no part was absolute: {"b", "../c"} on "/w" becomes "/w/b/../c", then
  // "/w/c". No parts at all give cwd itself.
  if (resolved.empty() || resolved.front() != '/') resolved = std::string(cwd) + "/" + resolved;
  std::string out = normalize_path(resolved);
  // The size test keeps the root "/" whole.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// "/a/b" gives "/a" and "/a" gives "/". Fails for the empty path, for the root and for a bare name
// such as "a", which has no parent part.
Result<std::string> path_dirname(std::string_view path) {
  fs::path p(path);
  if (!p.has_relative_path() || !p.has_parent_path() || p.parent_path() == p)
    return fail("Couldn't get the parent directory");
  auto parent = fs::path(path).parent_path().generic_string();
  return parent.empty() ? std::string(".") : parent;
}

Result<std::string> path_extname(std::string_view path) {
  auto ext = fs::path(path).extension().string();
  // Covers both no extension, as in ".bashrc", and a lone dot, as in "a.". For "a.tar.gz" only
  // "gz" is returned.
  if (ext.size() <= 1) return fail("Couldn't get the extension of the file");
  return ext.substr(1);
}

// Trailing slashes are removed first, since filename() is empty after one: "/a/b.txt/" with ext
// ".txt" gives "b".
Result<std::string> path_basename(std::string_view path, std::optional<std::string_view> ext) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto name = fs::path(p).filename().string();
  if (name.empty() || name == "/" || name == "..") return fail("Couldn't get the basename");
  // The name must be longer than ext, so ".txt" with ext ".txt" stays as it is instead of becoming
  // empty.
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) name.resize(name.size() - ext->size());
  return name;
}

namespace {

// A folder of ~/.config/user-dirs.dirs ("XDG_DOWNLOAD_DIR"), else ~/<fallback>.
std::string user_dir(std::string_view key, std::string_view fallback) {
  fs::path home = app_dirs::home();
  if (auto text = read_file_limited(app_dirs::xdg_config_home() / "user-dirs.dirs", 64 * 1024)) {
    for (auto line : split_lines(*text)) {
      line = trim_whitespace(line);
      // The "=" must follow the key directly, so a longer name starting with the same letters does
      // not match. The length test comes first to keep the index in range.
      if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
      std::string_view v = line.substr(key.size() + 1);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      std::string value(v);
      // Only a leading $HOME is expanded, 5 being its length: "$HOME/Musik" becomes
      // "/home/u/Musik". No other variable is replaced.
      if (value.starts_with("$HOME")) value = home.string() + value.substr(5);
      // The first line with a value wins; an empty one is passed over and can end at the fallback.
      if (!value.empty()) return value;
    }
  }
  return (home / fallback).string();
}

// A variable set to nothing counts as unset.
std::string env_or(const char* name, const fs::path& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback.string();
}

// The error_code overload reports failure without throwing; the empty string then tells
// base_directory that there is no folder.
std::string executable_folder() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

}  // namespace

// Compares kind exactly, including letter case. It does not itself check that the folder exists.
std::optional<std::string> base_directory(std::string_view kind) {
  fs::path home = app_dirs::home();
  if (kind == "home") return home.string();
  if (kind == "appData" || kind == "appLocalData") return app_dirs::data_dir().string();
  if (kind == "appConfig") return app_dirs::config_dir().string();
  if (kind == "appCache") return (app_dirs::xdg_cache_home() / app_dirs::kIdentifier).string();
  if (kind == "appLog") return app_dirs::log_dir().string();
  if (kind == "data" || kind == "localData") return app_dirs::xdg_data_home().string();
  if (kind == "config") return app_dirs::xdg_config_home().string();
  if (kind == "cache") return app_dirs::xdg_cache_home().string();
  if (kind == "temp") return app_dirs::temp_dir().string();
  if (kind == "audio") return user_dir("XDG_MUSIC_DIR", "Music");
  if (kind == "document") return user_dir("XDG_DOCUMENTS_DIR", "Documents");
  if (kind == "download") return user_dir("XDG_DOWNLOAD_DIR", "Downloads");
  if (kind == "picture") return user_dir("XDG_PICTURES_DIR", "Pictures");
  if (kind == "public") return user_dir("XDG_PUBLICSHARE_DIR", "Public");
  if (kind == "video") return user_dir("XDG_VIDEOS_DIR", "Videos");
  if (kind == "desktop") return user_dir("XDG_DESKTOP_DIR", "Desktop");
  if (kind == "template") return user_dir("XDG_TEMPLATES_DIR", "Templates");
  if (kind == "font") return (app_dirs::xdg_data_home() / "fonts").string();
  if (kind == "executable") return env_or("XDG_BIN_HOME", home / ".local/bin");
  // Unlike the other environment lookups this has no fallback: without XDG_RUNTIME_DIR the answer
  // is nullopt.
  if (kind == "runtime") {
    const char* v = std::getenv("XDG_RUNTIME_DIR");
    if (v && *v) return std::string(v);
    return std::nullopt;
  }
  if (kind == "resource") {
    auto folder = executable_folder();
    if (!folder.empty()) return folder;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace torvanel::host::plugins
