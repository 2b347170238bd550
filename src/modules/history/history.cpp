#include "modules/history/history.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <unordered_map>

#include "core/app_dirs.hpp"
#include "core/text.hpp"
#include "core/unicode_case.hpp"

namespace torvanel::history {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

void add_text_source(std::vector<ParsedCommand>& out, const std::optional<fs::path>& path,
                     std::vector<ParsedCommand> (*parse)(std::string_view)) {
  if (!path) return;
  auto text = read_file(*path);
  if (!text || !is_valid_utf8(*text)) return;
  auto parsed = parse(*text);
  out.insert(out.end(), std::make_move_iterator(parsed.begin()), std::make_move_iterator(parsed.end()));
}

// The first word: the command up to its first Unicode white-space character.
std::string_view first_word(std::string_view command) {
  std::size_t i = 0;
  while (i < command.size()) {
    const auto b = static_cast<unsigned char>(command[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len && i + k < command.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(command[i + k]) & 0x3F);
    if (is_unicode_whitespace(c)) break;
    i += len;
  }
  return command.substr(0, std::min(i, command.size()));
}

// Emits `text` unless emitted already; answers whether the limit is reached (checked after
// each addition, so a limit of 0 still lets one item through).
bool emit(std::vector<std::string>& out, std::set<std::string, std::less<>>& seen, std::string_view text,
          std::size_t limit) {
  if (seen.insert(std::string(text)).second) out.emplace_back(text);
  return out.size() >= limit;
}

}  // namespace

void sort_rank_order(std::vector<HistoryEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
    if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
    return a.count > b.count;
  });
}

std::vector<HistoryEntry> merge_history(const std::vector<ParsedCommand>& parsed) {
  std::vector<HistoryEntry> entries;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& p : parsed) {
    auto [it, inserted] = index.try_emplace(p.command, entries.size());
    if (inserted) entries.push_back({p.command, std::max<std::int64_t>(0, p.timestamp), 0});
    HistoryEntry& e = entries[it->second];
    e.timestamp = std::max(e.timestamp, p.timestamp);
    ++e.count;
  }
  sort_rank_order(entries);
  return entries;
}

std::vector<std::string> list_path_executables(std::optional<std::string_view> path) {
  std::set<std::string> names;
  if (!path) return {};
  std::size_t start = 0;
  while (start <= path->size()) {
    const auto colon = path->find(':', start);
    const std::string folder(
        path->substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    start = colon == std::string_view::npos ? path->size() + 1 : colon + 1;
    if (folder.empty()) continue;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code entry_ec;
      if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec)) continue;
      const std::string name = it->path().filename().string();
      if (!is_valid_utf8(name)) continue;
      struct stat st {};
      if (::stat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode) || (st.st_mode & 0111) == 0) continue;
      names.insert(name);
    }
  }
  return {names.begin(), names.end()};
}

HistoryData load_history() {
  std::vector<ParsedCommand> parsed;
  const fs::path home = app_dirs::home();
  const bool has_home = !home.empty();

  std::optional<fs::path> zsh;
  if (auto histfile = env_var("HISTFILE"); histfile && path_exists(*histfile)) zsh = fs::path(*histfile);
  else if (has_home) zsh = home / ".zsh_history";
  if (zsh) {
    if (auto bytes = read_file(*zsh)) {
      auto z = parse_zsh_history(*bytes);
      parsed.insert(parsed.end(), z.begin(), z.end());
    }
  }

  add_text_source(parsed, has_home ? std::optional<fs::path>(home / ".bash_history") : std::nullopt,
                  parse_bash_history);

  std::optional<fs::path> fish;
  if (auto data = env_var("XDG_DATA_HOME"); data && path_exists(fs::path(*data) / "fish/fish_history"))
    fish = fs::path(*data) / "fish/fish_history";
  else if (has_home) fish = home / ".local/share/fish/fish_history";
  add_text_source(parsed, fish, parse_fish_history);

  HistoryData data;
  data.entries = merge_history(parsed);
  auto path = env_var("PATH");
  data.executables = list_path_executables(path ? std::optional<std::string_view>(*path) : std::nullopt);
  return data;
}

std::optional<std::string> suggest(const HistoryData& data, std::string_view line) {
  if (line.empty()) return std::nullopt;
  const HistoryEntry* best = nullptr;
  for (const auto& e : data.entries) {
    if (e.command.size() <= line.size() || !std::string_view(e.command).starts_with(line)) continue;
    if (!best || e.timestamp > best->timestamp || (e.timestamp == best->timestamp && e.count >= best->count)) best = &e;
  }
  return best ? std::optional<std::string>(best->command) : std::nullopt;
}

std::vector<std::string> command_words(const HistoryData& data, std::string_view prefix, std::size_t limit) {
  std::map<std::string, std::uint64_t, std::less<>> scores;
  for (const auto& e : data.entries) {
    const auto word = first_word(e.command);
    if (!word.empty() && word.starts_with(prefix)) scores[std::string(word)] += e.count;
  }
  std::vector<std::pair<std::string, std::uint64_t>> ranked(scores.begin(), scores.end());
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const auto& [word, score] : ranked)
    if (emit(out, seen, word, limit)) return out;
  for (const auto& name : data.executables)
    if (std::string_view(name).starts_with(prefix) && emit(out, seen, name, limit)) return out;
  return out;
}

void record(HistoryData& data, std::string_view command, std::int64_t now_secs) {
  const auto trimmed = trim_whitespace(command);
  if (trimmed.empty()) return;
  auto it = std::find_if(data.entries.begin(), data.entries.end(),
                         [&](const HistoryEntry& e) { return e.command == trimmed; });
  if (it != data.entries.end()) {
    ++it->count;
    it->timestamp = now_secs;
  } else {
    data.entries.push_back({std::string(trimmed), now_secs, 1});
  }
  sort_rank_order(data.entries);
}

std::vector<std::string> list(const HistoryData& data, std::string_view query, std::size_t limit) {
  const std::string needle = unicode_lower(trim_whitespace(query));
  std::vector<std::string> out;
  for (const auto& e : data.entries) {
    if (!needle.empty() && unicode_lower(e.command).find(needle) == std::string::npos) continue;
    out.push_back(e.command);
    if (out.size() >= limit) break;
  }
  return out;
}

}  // namespace torvanel::history
