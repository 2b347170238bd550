#pragma once
// The installed extensions: one folder per extension under the per-user extensions folder,
// and the list file installed.json recording each one with its display data and its enabled
// flag. Nothing is cached: every operation reads the list afresh and writes it back whole
// (atomically, so a crash never leaves a half-written list).
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/store_lock.hpp"

namespace torvanel::extensions {

inline constexpr const char* kListFileName = "installed.json";
inline constexpr const char* kManifestFileName = "torvanel-ext.json";
// The largest files the back end reads for the page, checked before anything is read: the
// manifest as the page takes it, any other file of an extension, and the list.
inline constexpr std::size_t kMaxManifestBytes = 65536;
inline constexpr std::size_t kMaxExtensionFileBytes = 16u << 20;

struct InstalledExtensionMeta {
  std::string id;
  std::string name;
  std::string version;
  bool enabled = false;
  bool builtin = false;
  std::string path;  // the installed folder; "" for an entry recorded without files

  bool operator==(const InstalledExtensionMeta&) const = default;
};

ordered_json to_json(const InstalledExtensionMeta& meta);

// <application data>/extensions, created (with missing parents, 0700) when absent.
Result<std::filesystem::path> locate_extensions_dir();

// The list in file order; a missing list file is an empty list (and is not created).
Result<std::vector<InstalledExtensionMeta>> load_list(const std::filesystem::path& dir);
Status store_list(const std::filesystem::path& dir, const std::vector<InstalledExtensionMeta>& list);
// The store lock of installed.json, held by a change from its load_list to its store_list so
// that changes made by other processes at the same time are kept.
Result<StoreLock> lock_list(const std::filesystem::path& dir);

// True when `inner` is `outer` or lies below it, compared component by component.
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// A file-system error as "<strerror text> (os error N)".
std::string fs_error_text(const std::error_code& ec);

// A whole regular file of at most `limit` bytes as UTF-8 text; errors: the OS text, "not a
// regular file", "file is larger than N bytes" (before reading it) or "the file is not valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace torvanel::extensions
