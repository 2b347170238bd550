#pragma once
// Installing an extension from a folder whose root holds the manifest torvanel-ext.json
// (the members id, name and version, all strings). The folder is copied into the extensions
// folder under its id; a previous version is replaced only once the new copy is complete, so
// a failed copy leaves the working version and its entry as they were.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "modules/extensions/extension_store.hpp"

namespace torvanel::extensions {

// Ids name folders: one plain folder name, not "." or "..", without "/", "\" or NUL, and not
// the list file's own name.
Status check_extension_id(std::string_view id);

// Copies `source` (a folder) into `destination`, which must exist: sub-folders the same way,
// files as files. A link anywhere fails the copy ("the extension holds a link: <path>").
Status copy_extension_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

// The whole install, with the error texts of the page's command; answers the new entry.
Result<InstalledExtensionMeta> install_from_folder(const std::string& path);

}  // namespace torvanel::extensions
