#pragma once
// A folder held open by descriptor, so that what is done in it happens in the folder that was
// checked, even when a name on the way there is swapped for a link a moment later. Path checks
// decide on names; the change itself must not look the names up again.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "core/result.hpp"

namespace torvanel {

class HeldFolder {
 public:
  // Opens the absolute `folder` one component at a time from "/", following no link: a link
  // anywhere on the way fails with "Too many levels of symbolic links (os error 40)". With
  // `create`, missing components are made with `mode` (less the umask) on the way down.
  static Result<HeldFolder> open_no_links(const std::filesystem::path& folder, bool create = false, mode_t mode = 0777);
  // Opens `folder` as an ordinary lookup would (links followed, a relative path taken from the
  // current folder): what happens in it afterwards happens in the folder found now.
  static Result<HeldFolder> open(const std::filesystem::path& folder);

  int fd() const { return fd_.get(); }
  // A name for path-taking calls that the kernel resolves to this very folder, whatever
  // happened to the names that led to it: "/proc/self/fd/<fd>". Valid while this is alive.
  std::filesystem::path path() const;
  // Where the folder is now, from the kernel; empty when it cannot tell.
  std::filesystem::path real_path() const;

 private:
  explicit HeldFolder(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Removes the entry `name` of the folder `dir` without following any link: a link or file is
// unlinked (a link's target is untouched), a folder is emptied the same way, depth first, and
// removed. Whatever was removed before a failure stays removed.
Status remove_tree_at(int dir, const std::string& name);

}  // namespace torvanel
