/*
 * Installs an extension by checking its folder and manifest, copying the tree into a staging
 * folder, swapping that into place and then recording it in the list. The manifest's id becomes
 * the folder name under the extensions folder, so it is checked before any path is built from it.
 * Until the swap, an installed version with the same id is not touched.
 */
#include "modules/extensions/extension_install.hpp"

#include <cerrno>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace torvanel::extensions {

namespace fs = std::filesystem;

namespace {

struct Manifest {
  std::string id, name, version;
};

// The three fields must be strings: a numeric id is reported as missing, as is every field when
// the JSON is not an object. Empty strings pass here; only the id is checked further, by
// check_extension_id.
Result<Manifest> read_manifest(const fs::path& folder) {
  auto text = read_text_file(folder / kManifestFileName, kMaxManifestBytes);
  if (!text) return fail("Failed to read manifest: " + text.error());
  auto value = parse_json(*text);
  if (!value) return fail("Invalid manifest JSON: " + value.error());
  Manifest m;
  for (auto [key, field] : {std::pair{"id", &m.id}, {"name", &m.name}, {"version", &m.version}}) {
    auto it = value->is_object() ? value->find(key) : value->end();
    if (it == value->end() || !it->is_string()) return fail(fmt::format("Missing manifest field: {}", key));
    *field = it->get<std::string>();
  }
  return m;
}

// A failed cleanup is only logged, so the caller can still return the error that led to it.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec)
    log::get("torvanel_lib::modules::extensions")->warn("could not remove {}: {}", path.string(), fs_error_text(ec));
}

}  // namespace

Status check_extension_id(std::string_view id) {
  // The explicit length 3 keeps the NUL in the set of refused characters; without it the view
  // would end before the NUL.
  if (id.empty() || id == "." || id == ".." || id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return fail(fmt::format("Invalid extension id {}: it must be a single folder name", quote_debug(id)));
  // The extension's folder would otherwise take the path of the list file, which sits in the same
  // folder.
  if (id == kListFileName)
    return fail(fmt::format("Invalid extension id {}: the name is reserved for the extensions list", quote_debug(id)));
  return ok();
}

Status copy_extension_tree(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::directory_iterator it(source, ec), end;
  if (ec) return fail(fs_error_text(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(fs_error_text(ec));
    const fs::path from = it->path();
    const fs::path to = destination / from.filename();
    // symlink_status looks at the entry itself; status would follow a link and hide it from the
    // next check.
    const auto type = it->symlink_status(ec).type();
    if (ec) return fail(fs_error_text(ec));
    // A link would install what it points at, from anywhere, as the extension's own file.
    if (type == fs::file_type::symlink) return fail(fmt::format("the extension holds a link: {}", from.string()));
    if (type == fs::file_type::directory) {
      // create_directory returns false without an error when the folder already exists, so only a
      // set error code counts as failure.
      if (!fs::create_directory(to, ec) && ec) return fail(fs_error_text(ec));
      TRY_STATUS(copy_extension_tree(from, to));
    } else {
      // Without options copy_file does not overwrite an existing target, and it fails on anything
      // but a regular file, such as a socket or a pipe.
      if (!fs::copy_file(from, to, ec) || ec) return fail(fs_error_text(ec));
    }
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop before the
  // check inside it; this one reports the error.
  if (ec) return fail(fs_error_text(ec));
  return ok();
}

Result<InstalledExtensionMeta> install_from_folder(const std::string& path) {
  std::error_code ec;
  const fs::path source(path);
  auto status = fs::status(source, ec);
  if (!fs::exists(status)) return fail("File not found: " + path);
  if (!fs::is_directory(status))
    return fail("Directory-based extensions not yet supported. Provide a directory with torvanel-ext.json.");
  if (!fs::exists(source / kManifestFileName, ec)) return fail("torvanel-ext.json not found in extension directory");
  // The manifest is read before the tree is copied, so the link check in copy_extension_tree would
  // come too late for it.
  if (fs::is_symlink(source / kManifestFileName, ec))
    return fail("Failed to copy extension: the extension holds a link: " + (source / kManifestFileName).string());
  Manifest manifest = TRY(read_manifest(source));
  TRY_STATUS(check_extension_id(manifest.id));

  const fs::path dir = TRY(locate_extensions_dir());
  const fs::path destination = dir / manifest.id;
  // A source that holds the extensions folder would copy into its own output.
  std::error_code dir_ec, source_ec;
  // Resolved paths are compared, so a link or ".." in the source path does not hide the overlap.
  const fs::path real_dir = fs::canonical(dir, dir_ec), real_source = fs::canonical(source, source_ec);
  if (!dir_ec && !source_ec && lies_within(real_dir, real_source))
    return fail("Failed to copy extension: the source folder contains the extensions folder");

  auto staged = make_staging_folder(dir, ".torvanel-install-");
  if (!staged) return fail("Failed to copy extension: " + staged.error());
  if (auto copied = copy_extension_tree(source, *staged); !copied) {
    remove_quietly(*staged);
    return fail("Failed to copy extension: " + copied.error());
  }
  // The error's step tells whether setting the old version aside failed or a later step did, and
  // selects the message.
  if (auto swapped = swap_into_place(dir, *staged, destination); !swapped) {
    remove_quietly(*staged);
    return fail(
        (swapped.error().step == SwapStep::SetAside ? "Failed to remove old version: " : "Failed to copy extension: ") +
        swapped.error().text);
  }

  auto locked = TRY(lock_list(dir));
  // Loaded only once the lock is held, so the list stored below includes what other commands have
  // written.
  auto list = TRY(load_list(dir));
  // Entries with the same id are removed before the new one is appended: reinstalling a in the
  // list a, b gives b, a. The new entry is enabled and not builtin, whatever the old one said.
  std::erase_if(list, [&](const InstalledExtensionMeta& m) { return m.id == manifest.id; });
  InstalledExtensionMeta entry{manifest.id, manifest.name, manifest.version, true, false, destination.string()};
  list.push_back(entry);
  TRY_STATUS(store_list(dir, list));
  return entry;
}

}  // namespace torvanel::extensions
