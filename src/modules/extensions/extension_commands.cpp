/*
 * Each command locates the extensions folder and loads the list from it, so nothing is cached
 * between calls. Commands that change the list here take the list lock first and hold it through
 * load, edit and store; the listing and file-reading commands only load. Installing is handed to
 * install_from_folder, which does its own locking.
 */
#include "modules/extensions/extension_commands.hpp"

#include <algorithm>
#include <filesystem>

#include "modules/extensions/extension_install.hpp"
#include "modules/extensions/extension_store.hpp"

namespace torvanel::extensions {

namespace fs = std::filesystem;

namespace {

ordered_json list_json(const std::vector<InstalledExtensionMeta>& list) {
  ordered_json out = ordered_json::array();
  for (const auto& m : list) out.push_back(to_json(m));
  return out;
}

// The pointer refers into the vector, so it must not be used once entries are added or erased.
// Null means the id is not listed.
InstalledExtensionMeta* find_first(std::vector<InstalledExtensionMeta>& list, const std::string& id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& m) { return m.id == id; });
  return it == list.end() ? nullptr : &*it;
}

// Enable and disable: the first entry with the id gets the flag; an unknown id changes nothing.
Result<json> set_enabled(const host::Invocation& inv, bool enabled) {
  TRY(inv.state<ExtensionsState>());
  auto id = TRY(inv.arg<std::string>("id"));
  auto dir = TRY(locate_extensions_dir());
  // Held until the function returns. Loading before taking it could overwrite a change stored by
  // another command in between.
  auto locked = TRY(lock_list(dir));
  auto list = TRY(load_list(dir));
  auto* entry = find_first(list, id);
  if (!entry) return json(nullptr);
  entry->enabled = enabled;
  TRY_STATUS(store_list(dir, list));
  return json(nullptr);
}

}  // namespace

Result<ordered_json> extension_list_installed(const host::Invocation& inv) {
  TRY(inv.state<ExtensionsState>());
  auto dir = TRY(locate_extensions_dir());
  return list_json(TRY(load_list(dir)));
}

Result<json> extension_set_installed(const host::Invocation& inv) {
  TRY(inv.state<ExtensionsState>());
  auto id = TRY(inv.arg<std::string>("id"));
  auto name = TRY(inv.arg<std::string>("name"));
  auto version = TRY(inv.arg<std::string>("version"));
  auto builtin = TRY(inv.arg<bool>("builtin"));
  auto enabled = TRY(inv.arg<bool>("enabled"));
  auto dir = TRY(locate_extensions_dir());
  auto locked = TRY(lock_list(dir));
  auto list = TRY(load_list(dir));
  // For a known id, an empty name or version keeps the recorded one, and the path is left alone,
  // so an extension with files keeps them. The two flags are overwritten each time.
  if (auto* entry = find_first(list, id)) {
    entry->enabled = enabled;
    entry->builtin = builtin;
    if (!name.empty()) entry->name = name;
    if (!version.empty()) entry->version = version;
  } else {
    // The empty path marks an entry without files: uninstall then deletes nothing on disk and
    // extension_read_file refuses it.
    list.push_back({id, name, version, enabled, builtin, ""});
  }
  TRY_STATUS(store_list(dir, list));
  return json(nullptr);
}

Result<ordered_json> extension_install_from_file(const host::Invocation& inv) {
  TRY(inv.state<ExtensionsState>());
  auto path = TRY(inv.arg<std::string>("path"));
  auto entry = TRY(install_from_folder(path));
  return to_json(entry);
}

Result<json> extension_uninstall(const host::Invocation& inv) {
  TRY(inv.state<ExtensionsState>());
  auto id = TRY(inv.arg<std::string>("id"));
  auto dir = TRY(locate_extensions_dir());
  auto locked = TRY(lock_list(dir));
  auto list = TRY(load_list(dir));
  const auto* entry = find_first(list, id);
  // Uninstalling an unknown id succeeds and changes nothing, so a repeated call does no harm.
  if (!entry) return json(nullptr);
  std::error_code ec;
  if (!entry->path.empty() && fs::exists(entry->path, ec)) {
    // The files go before the entry: if removal fails, the extension stays listed and uninstall
    // can be called again.
    fs::remove_all(entry->path, ec);
    if (ec) return fail("Failed to remove extension: " + fs_error_text(ec));
  }
  // Drops every entry with the id, duplicates included; entry must not be used after this.
  std::erase_if(list, [&](const auto& m) { return m.id == id; });
  TRY_STATUS(store_list(dir, list));
  return json(nullptr);
}

Result<json> extension_enable(const host::Invocation& inv) { return set_enabled(inv, true); }
Result<json> extension_disable(const host::Invocation& inv) { return set_enabled(inv, false); }

Result<json> extension_read_file(const host::Invocation& inv) {
  TRY(inv.state<ExtensionsState>());
  auto extension_id = TRY(inv.arg<std::string>("extensionId"));
  auto file_path = TRY(inv.arg<std::string>("filePath"));
  auto dir = TRY(locate_extensions_dir());
  auto list = TRY(load_list(dir));
  const auto* entry = find_first(list, extension_id);
  if (!entry) return fail("Extension not found: " + extension_id);
  // An entry recorded without files has no folder to read from.
  if (entry->path.empty()) return fail("Path traversal detected");
  std::error_code ec;
  // canonical resolves links and ".." and needs the file to exist. For a folder /e/a, the path
  // "../b/x.js" becomes /e/b/x.js, which the check below refuses. An absolute file path replaces
  // the folder in the join and meets the same check.
  fs::path file = fs::canonical(fs::path(entry->path) / file_path, ec);
  if (ec) return fail("Path not found: " + fs_error_text(ec));
  fs::path folder = fs::canonical(entry->path, ec);
  if (ec || !lies_within(file, folder)) return fail("Path traversal detected");
  // Compared after resolving, so a path such as "./" plus the manifest name still gets the
  // manifest's size cap.
  const bool manifest = file == folder / kManifestFileName;
  auto text = read_text_file(file, manifest ? kMaxManifestBytes : kMaxExtensionFileBytes);
  if (!text) return fail("Failed to read file: " + text.error());
  return json(*text);
}

}  // namespace torvanel::extensions
