/*
 * Resolves the per-user extensions folder and turns its list file into a vector of records and
 * back. A caller gets the folder from locate_extensions_dir, then passes it to the other list
 * functions, since no state is kept here. Reading goes through three stages, bounded UTF-8 text,
 * strict JSON, then typed records, and a failure in one of them fails the whole load with the
 * file's name in the message.
 */
#include "modules/extensions/extension_store.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "core/json_record.hpp"
#include "core/sys_call.hpp"
#include "core/text.hpp"

namespace torvanel::extensions {

namespace fs = std::filesystem;

// The stored record: written and read (all six required) through this table.
constexpr auto json_fields(jsonrecord::Of<InstalledExtensionMeta> r) {
  return r.table("InstalledExtensionMeta", r.field("id", &InstalledExtensionMeta::id),
                 r.field("name", &InstalledExtensionMeta::name), r.field("version", &InstalledExtensionMeta::version),
                 r.field("enabled", &InstalledExtensionMeta::enabled),
                 r.field("builtin", &InstalledExtensionMeta::builtin), r.field("path", &InstalledExtensionMeta::path));
}

ordered_json to_json(const InstalledExtensionMeta& m) { return jsonrecord::write(m); }

Result<fs::path> locate_extensions_dir() {
  fs::path data = app_dirs::data_dir();
  // A relative data folder would make the result depend on the process's current directory, so it
  // is refused before anything is created.
  if (!data.is_absolute())
    return fail("Failed to resolve app data dir: the application data folder is not an absolute path");
  fs::path dir = data / "extensions";
  // Each missing folder is made private to the user; existing ones are left as they are.
  fs::path partial;
  // Walks from the root down, so each parent exists before its child is made: "/", then "/home",
  // and so on.
  for (const auto& part : dir) {
    partial /= part;
    if (auto made = sys::mkdir(partial, 0700, sys::IfExists::Accept); !made)
      return fail("Failed to create extensions dir: " + made.error());
  }
  std::error_code ec;
  // Existing names are accepted above, so this is the check that the final one really is a folder.
  if (!fs::is_directory(dir, ec)) return fail("Failed to create extensions dir: " + os_error_text(ENOTDIR));
  return dir;
}

bool lies_within(const fs::path& inner, const fs::path& outer) {
  // The comparison is purely lexical: links and ".." are not resolved. Going by component keeps
  // "/a/bc" from counting as inside "/a/b", which a string prefix test would accept.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

std::string fs_error_text(const std::error_code& ec) {
  // Only in these two categories is the value an errno number; others supply their own message.
  return ec.category() == std::generic_category() || ec.category() == std::system_category() ? os_error_text(ec.value())
                                                                                             : ec.message();
}

Result<std::string> read_text_file(const fs::path& path, std::size_t limit) {
  auto bytes = TRY(read_file_limited(path, limit));
  if (!is_valid_utf8(bytes)) return fail("the file is not valid UTF-8");
  return bytes;
}

Result<std::vector<InstalledExtensionMeta>> load_list(const fs::path& dir) {
  fs::path file = dir / kListFileName;
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return std::vector<InstalledExtensionMeta>{};
  auto text = read_text_file(file, kMaxExtensionFileBytes);
  if (!text) return fail("Failed to read installed.json: " + text.error());
  auto value = parse_json_strict(*text);
  if (!value) return fail("Failed to parse installed.json: " + value.error());
  auto list = jsonread::read<std::vector<InstalledExtensionMeta>>(*value);
  if (!list) return fail("Failed to parse installed.json: " + list.error());
  return std::move(*list);
}

Result<StoreLock> lock_list(const fs::path& dir) {
  auto locked = StoreLock::acquire(dir / kListFileName);
  if (!locked) return fail("Failed to write installed.json: " + locked.error());
  return locked;
}

Status store_list(const fs::path& dir, const std::vector<InstalledExtensionMeta>& list) {
  ordered_json array = ordered_json::array();
  // Entries keep the vector's order and are not deduplicated; an empty vector is written as an
  // empty array.
  for (const auto& m : list) array.push_back(to_json(m));
  auto written = write_file_atomic(dir / kListFileName, dump_json_pretty(array));
  if (!written) return fail("Failed to write installed.json: " + written.error());
  return ok();
}

}  // namespace torvanel::extensions
