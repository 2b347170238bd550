#pragma once
// One folder's entries as the walkers read them: names in the order the file system lists
// them, each with its type. Read in one go with getdents64, so the folder is open only while
// it is read; entries whose type the listing does not give are examined without following
// links, and an entry that vanished meanwhile is left out.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modules/walk/walker.hpp"

namespace torvanel::walk::detail {

class DirListing {
 public:
  // Replaces the content with the entries of `path` ("." and ".." left out). False when the
  // folder cannot be opened or read; the entries read before a read error are kept.
  // `follow` opens a folder that is a symbolic link (the walk's root only).
  bool read(const char* path, bool follow);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::string_view name(std::size_t i) const { return {names_.data() + entries_[i].offset, entries_[i].length}; }
  EntryType type(std::size_t i) const { return entries_[i].type; }

 private:
  struct Item {
    std::uint32_t offset;
    std::uint32_t length;
    EntryType type;
  };
  std::string names_;
  std::vector<Item> entries_;
  std::vector<char> buffer_;
};

// `base` + "/" + `name` into `out`, without doubling the slash of a root "/".
void join_path(std::string& out, std::string_view base, std::string_view name);

}  // namespace torvanel::walk::detail
