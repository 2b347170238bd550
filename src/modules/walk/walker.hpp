#pragma once
// The gitignore-aware directory walker behind the searches (file search, file listing,
// content and glob search, and the agent's tools). One set of rules, two ways to run it:
//
// - `walk` runs on the calling thread, depth first: a folder comes right before its
//   contents, the entries of one folder in the order the file system lists them.
// - `walk_parallel` spreads the folders over worker threads; each worker visits the entries
//   of the folders it reads, with its own visitor.
//
// Every entry below the root passes these tests before the visitor sees it: the ignore files
// (through the shared, immutable `ignore::DirRules`), then the hidden rule (a name that
// begins with "."; an entry that an ignore file explicitly re-includes with "!" is shown
// anyway, as common search tools do), then the caller's entry filter. An entry that fails
// one is dropped with everything below it. The root itself is always visited. Symbolic
// links are reported as links and never followed (the root excepted); entries that cannot
// be read (unreadable folders, entries that vanished) are dropped without a word.
//
// Which skip lists and caps apply is the caller's business: they differ between searches.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "modules/ignore/ignore.hpp"

namespace torvanel::walk {

enum class EntryType : std::uint8_t {
  Dir,      // a folder (never a link to one)
  File,     // a regular file
  Symlink,  // a symbolic link, whatever it points at
  Other,    // FIFOs, sockets, devices
};

struct Entry {
  std::string_view path;  // the root as given, then "/" and the components below it
  std::string_view name;  // the last component; for the root, the root text itself
  std::size_t depth = 0;  // 0 for the root, 1 for its children
  EntryType type = EntryType::Other;
  std::size_t relative_offset = 0;  // where the part below the root begins in `path`
  // With WalkOptions::order_keys (walk_parallel only): the entry's place in the order `walk`
  // visits entries, as bytes that compare in that order (each level's position in its folder's
  // listing, four bytes, most significant first). Empty otherwise, and for the root.
  std::string_view order_key;

  bool is_dir() const { return type == EntryType::Dir; }
  // The path below the root ("src/main.rs"); empty for the root.
  std::string_view relative() const {
    return relative_offset >= path.size() ? std::string_view{} : path.substr(relative_offset);
  }
};

enum class Visit : std::uint8_t {
  Continue,  // go on; a folder is entered
  Skip,      // go on, but do not enter this folder
  Quit,      // end the whole walk
};

// True keeps the entry (and lets the walk enter it); false drops it with all below it.
using EntryFilter = bool (*)(const Entry& entry);

struct WalkOptions {
  bool skip_hidden = true;
  bool use_ignore_files = true;
  ignore::IgnoreOptions ignore = standard_ignore();
  // Entries deeper than this are not visited, folders at this depth not entered.
  std::optional<std::size_t> max_depth;
  EntryFilter filter = nullptr;
  unsigned threads = 0;     // walk_parallel only; 0 picks a count from the machine
  bool order_keys = false;  // walk_parallel only: fill Entry::order_key

  // The searches' ignore files: .ignore everywhere; .gitignore, info/exclude and the global
  // excludes file inside a repository; those of the folders above the root as well.
  static ignore::IgnoreOptions standard_ignore() {
    ignore::IgnoreOptions o;
    o.dot_ignore = true;
    return o;
  }
};

using Visitor = std::function<Visit(const Entry& entry)>;

// Walks `root` on the calling thread. Returns false when the visitor quit.
bool walk(std::string_view root, const WalkOptions& options, const Visitor& visit);

// Walks `root` on several threads; `make_visitor` is called once per worker thread (on that
// thread) and its visitor sees only that thread's entries. A visitor's Quit ends the walk on
// every thread before its next entry. Returns when every worker has stopped.
void walk_parallel(std::string_view root, const WalkOptions& options, const std::function<Visitor()>& make_visitor);

// The worker count `walk_parallel` uses for `threads` 0.
unsigned default_walk_threads();

}  // namespace torvanel::walk
