/*
 * Describes the root once, then walks the tree depth first with an explicit stack of frames
 * instead of recursion. All levels share one path buffer: each entry cuts it back to its folder's
 * length and appends its own name, and a folder is read through that same buffer. Ignore rules
 * travel in the frames, each folder's derived from its parent's.
 */
#include "modules/walk/walker.hpp"

#include <sys/stat.h>

#include <memory>
#include <vector>

#include "modules/walk/dir_listing.hpp"
#include "modules/walk/walk_rules.hpp"

namespace torvanel::walk {

namespace detail {

RootInfo describe_root(std::string_view root, const WalkOptions& options) {
  RootInfo info;
  info.given = std::string(root);
  info.base = info.given;
  while (info.base.size() > 1 && info.base.back() == '/') info.base.pop_back();
  // For "/srv/data" a child's own part begins at 10, behind the joining slash; for "/" it begins
  // at 1, as no second slash is added.
  info.relative_offset = info.base == "/" ? 1 : info.base.size() + 1;
  struct stat st {};
  // stat follows links, so a root that links to a folder counts as a folder. When it fails the
  // type stays Other, and the root is visited but not entered.
  if (::stat(info.given.c_str(), &st) == 0)
    info.type = S_ISDIR(st.st_mode) ? EntryType::Dir : S_ISREG(st.st_mode) ? EntryType::File : EntryType::Other;
  if (options.use_ignore_files && info.type == EntryType::Dir)
    info.rules = ignore::DirRules::for_root(info.base, options.ignore);
  return info;
}

// The views point into `root`, which must outlive the entry. An offset equal to the path's length
// makes relative() empty.
Entry root_entry(const RootInfo& root) {
  return Entry{
      .path = root.given, .name = root.given, .depth = 0, .type = root.type, .relative_offset = root.given.size()};
}

}  // namespace detail

namespace {

using detail::DirListing;

// One open level of the depth-first walk: a folder's entries and how far they are visited.
struct Frame {
  DirListing listing;
  std::size_t next = 0;
  std::size_t path_length = 0;  // the folder's path is path[0, path_length)
  std::size_t depth = 0;        // the folder's own depth
  std::shared_ptr<const ignore::DirRules> rules;
};

}  // namespace

bool walk(std::string_view root_text, const WalkOptions& options, const Visitor& visit) {
  const detail::RootInfo root = detail::describe_root(root_text, options);
  const Entry top = detail::root_entry(root);
  const Visit first = visit(top);
  if (first == Visit::Quit) return false;
  if (first == Visit::Skip || !detail::may_enter(options, top)) return true;

  // Frames are kept when a level is left, so their buffers serve the next folder at that depth.
  std::vector<std::unique_ptr<Frame>> frames;
  std::size_t levels = 0;
  std::string path = root.base;

  // Opens the folder that `path` names at this moment. The level is counted only at the end, so an
  // unreadable or empty folder leaves the stack as it was.
  auto enter = [&](std::size_t depth, const std::shared_ptr<const ignore::DirRules>& parent_rules,
                   std::string_view name, bool is_root) {
    if (levels == frames.size()) frames.push_back(std::make_unique<Frame>());
    Frame& frame = *frames[levels];
    if (!frame.listing.read(path.c_str(), is_root) || frame.listing.empty()) return;
    frame.next = 0;
    frame.path_length = path.size();
    frame.depth = depth;
    frame.rules = !parent_rules ? nullptr : is_root ? parent_rules : parent_rules->child(name);
    ++levels;
  };
  enter(0, root.rules, {}, true);

  while (levels > 0) {
    Frame& frame = *frames[levels - 1];
    if (frame.next == frame.listing.size()) {
      // Lets go of the rules now, since the frame itself stays in the vector for reuse.
      frame.rules.reset();
      --levels;
      continue;
    }
    const std::size_t i = frame.next++;
    const std::string_view name = frame.listing.name(i);
    // Removes the previous entry's name and whatever deeper levels appended.
    path.resize(frame.path_length);
    if (path.back() != '/') path += '/';
    const std::size_t name_offset = path.size();
    path.append(name);
    // Path and name are views into the shared buffer, which the next entry overwrites; a visitor
    // that keeps them must copy.
    const Entry entry{.path = path,
                      .name = std::string_view(path).substr(name_offset),
                      .depth = frame.depth + 1,
                      .type = frame.listing.type(i),
                      .relative_offset = root.relative_offset};
    if (!detail::admit(options, frame.rules.get(), entry)) continue;
    const Visit v = visit(entry);
    if (v == Visit::Quit) return false;
    if (v == Visit::Continue && detail::may_enter(options, entry)) {
      // `frame` may move when a level is added; take what is needed first.
      auto rules = frame.rules;
      // The entry's name stays valid during the call because `enter` only reads `path`. The next
      // turn of the loop takes the new top frame, so a folder's contents directly follow it.
      enter(entry.depth, rules, entry.name, false);
    }
  }
  return true;
}

}  // namespace torvanel::walk
