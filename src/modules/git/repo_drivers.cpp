/*
 * Works out which configuration entries to add to a reading run so that driver commands set by the
 * repository do not take effect. The listing is cut into scope and entry pairs, which are gathered
 * per key into the user's value and a mark for the repository. A second pass turns each marked key
 * into the user's command or a neutral one.
 */
#include "modules/git/repo_drivers.hpp"

#include <map>
#include <optional>
#include <set>

namespace torvanel::git {

namespace {

// "filter.<name>.clean" as its kind ("filter"), driver name (which may hold dots) and variable.
struct DriverKey {
  // Views into the key passed to split_driver_key, so that key must outlive them.
  std::string_view kind, name, variable;
};

std::optional<DriverKey> split_driver_key(std::string_view key) {
  const auto first = key.find('.');
  const auto last = key.rfind('.');
  // Needs two dots with a name between them: "filter..clean" and "filter.clean" are refused, while
  // "filter.a.b.clean" has the name "a.b".
  if (first == std::string_view::npos || last <= first + 1) return std::nullopt;
  DriverKey out{key.substr(0, first), key.substr(first + 1, last - first - 1), key.substr(last + 1)};
  if (out.kind == "filter" && (out.variable == "clean" || out.variable == "smudge" || out.variable == "process"))
    return out;
  if (out.kind == "diff" && out.variable == "textconv") return out;
  return std::nullopt;
}

// The scopes of the user's own configuration; "command" holds only what our runs pass.
bool users_scope(std::string_view scope) { return scope == "system" || scope == "global" || scope == "command"; }

}  // namespace

std::vector<std::pair<std::string, std::string>> repo_driver_overrides(std::string_view listing) {
  struct Seen {
    std::optional<std::string> users_value;
    bool from_repository = false;
  };
  std::map<std::string, Seen, std::less<>> keys;
  // Entries are "<scope>\0<key>\n<value>\0", or "<scope>\0<key>\0" for a key without a value.
  std::vector<std::string_view> fields;
  for (std::size_t at = 0; at < listing.size();) {
    const auto end = listing.find('\0', at);
    // A last piece without its closing NUL is incomplete and is dropped.
    if (end == std::string_view::npos) break;
    fields.push_back(listing.substr(at, end - at));
    at = end + 1;
  }
  // Fields come in twos, scope then entry; the bound ignores a scope left without its entry.
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    const std::string_view entry = fields[i + 1];
    const auto newline = entry.find('\n');
    // Without a newline the position is npos and the whole entry is the key; its value is then
    // stored as empty.
    const std::string_view key = entry.substr(0, newline);
    if (!split_driver_key(key)) continue;
    Seen& seen = keys[std::string(key)];
    // Later entries overwrite earlier ones, so the user's last value wins, as it does in git.
    if (users_scope(fields[i]))
      seen.users_value =
          std::string(newline == std::string_view::npos ? std::string_view() : entry.substr(newline + 1));
    else seen.from_repository = true;
  }

  // Filters the user's configuration gives a command of its own: their `required` stays theirs.
  std::set<std::string, std::less<>> users_filters;
  // Only keys that split_driver_key accepted were stored, so splitting them again always yields a
  // value.
  for (const auto& [key, seen] : keys)
    if (const DriverKey parts = *split_driver_key(key); parts.kind == "filter" && seen.users_value)
      users_filters.emplace(parts.name);

  std::vector<std::pair<std::string, std::string>> out;
  std::set<std::string, std::less<>> filters_off;
  for (const auto& [key, seen] : keys) {
    // Keys set by the user alone need no override.
    if (!seen.from_repository) continue;
    if (seen.users_value) {
      out.emplace_back(key, *seen.users_value);
      continue;
    }
    const DriverKey parts = *split_driver_key(key);
    if (parts.kind == "diff") {
      out.emplace_back(key, "cat");
      out.emplace_back("diff." + std::string(parts.name) + ".cachetextconv", "false");
    } else {
      out.emplace_back(key, "");
      // A filter may have clean from the repository and smudge from the user; it then keeps its
      // required setting although clean is emptied.
      if (!users_filters.contains(parts.name)) filters_off.emplace(parts.name);
    }
  }
  // Collected in a set, so a filter with several emptied commands gets this entry once.
  for (const auto& name : filters_off) out.emplace_back("filter." + name + ".required", "false");
  return out;
}

}  // namespace torvanel::git
