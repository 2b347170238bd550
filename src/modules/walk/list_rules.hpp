#pragma once
// Small rules that the agent's search, listing and job tools share: the entry filter of the
// agent's file-name walk, the order of a directory listing, the text form of a listed path,
// and the order of background jobs.
#include <algorithm>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "modules/walk/walker.hpp"

namespace torvanel::walk {

// The entry filter of the agent's file-name walk: false (skip, with everything below) for a
// real folder, not a link, named exactly .git, dist, build, target or node_modules; true for
// every other entry, files and links with those names included.
bool keep_walk_entry(const Entry& entry);

// A listed path as text: invalid UTF-8 replaced by U+FFFD, in the slash form that every path
// handed to the front end has.
std::string path_into_slash_string(std::filesystem::path path);

// Orders listing entries (JSON objects) in place, stably: by the `kind` text in byte order
// ("dir" < "file" < "symlink"; a missing or non-text kind counts as ""), then by `name`
// (a missing or non-text name first, then names in byte order).
template <class Json>
void sort_path_items(std::vector<Json>& entries) {
  auto text_of = [](const Json& entry, const char* key) -> const std::string* {
    if (!entry.is_object()) return nullptr;
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? &it->template get_ref<const std::string&>() : nullptr;
  };
  std::stable_sort(entries.begin(), entries.end(), [&](const Json& a, const Json& b) {
    const std::string* ka = text_of(a, "kind");
    const std::string* kb = text_of(b, "kind");
    const std::string_view kind_a = ka ? std::string_view(*ka) : std::string_view{};
    const std::string_view kind_b = kb ? std::string_view(*kb) : std::string_view{};
    if (kind_a != kind_b) return kind_a < kind_b;
    const std::string* na = text_of(a, "name");
    const std::string* nb = text_of(b, "name");
    if (!na || !nb) return !na && nb;
    return std::string_view(*na) < std::string_view(*nb);
  });
}

// A background job as the job listings order it.
template <class Job>
concept ListedJob = requires(const Job& job) {
  { job.started_at } -> std::convertible_to<std::uint64_t>;
  { job.id } -> std::convertible_to<std::string_view>;
};

// Orders jobs in place, stably: the latest start first; for equal starts, the larger id (in
// byte order) first.
template <ListedJob Job>
void sort_jobs(std::vector<Job>& jobs) {
  std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) {
    const auto sa = static_cast<std::uint64_t>(a.started_at), sb = static_cast<std::uint64_t>(b.started_at);
    if (sa != sb) return sa > sb;
    return std::string_view(a.id) > std::string_view(b.id);
  });
}

}  // namespace torvanel::walk
