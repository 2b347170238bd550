#include "modules/ignore/git_config.hpp"

#include <cstdlib>

#include "core/atomic_file.hpp"
#include "core/text.hpp"

namespace torvanel::ignore {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kConfigFileLimit = 16 * 1024 * 1024;
constexpr int kMaxIncludeDepth = 10;

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_key_char(int c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '-'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

// Reads a configuration text the way git's own parser does, byte by byte. At the end of the
// text it answers "\n" once more and sets `eof`; "\r\n" reads as "\n".
class ConfigParser {
 public:
  explicit ConfigParser(std::string_view text) : text_(text) {}

  void run(const std::function<void(const ConfigEntry&)>& visit) {
    std::string name;
    std::size_t section_len = 0;
    bool comment = false;
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    for (;;) {
      const int c = get();
      if (c == '\n') {
        if (eof_) return;
        comment = false;
        continue;
      }
      if (comment || is_space(c)) continue;
      if (c == '#' || c == ';') {
        comment = true;
        continue;
      }
      if (c == '[') {
        name.clear();
        if (!section_header(name) || name.empty()) return;
        name += '.';
        section_len = name.size();
        continue;
      }
      if (!is_alpha(c)) return;
      name.resize(section_len);
      name += lower(c);
      if (!entry(name, visit)) return;
    }
  }

 private:
  int get() {
    if (pos_ >= text_.size()) {
      eof_ = true;
      return '\n';
    }
    const char c = text_[pos_++];
    if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') {
      ++pos_;
      return '\n';
    }
    return static_cast<unsigned char>(c);
  }

  // "[section]", "[section.sub]" (all lower-cased) or '[section "Sub"]'.
  bool section_header(std::string& name) {
    for (;;) {
      int c = get();
      if (eof_) return false;
      if (c == ']') return true;
      if (is_space(c)) {
        do {
          if (c == '\n') return false;
          c = get();
        } while (is_space(c));
        if (c != '"') return false;
        name += '.';
        for (;;) {
          c = get();
          if (c == '\n') return false;
          if (c == '"') break;
          if (c == '\\') {
            c = get();
            if (c == '\n') return false;
          }
          name += static_cast<char>(c);
        }
        return get() == ']';
      }
      if (!is_key_char(c) && c != '.') return false;
      name += lower(c);
    }
  }

  bool entry(std::string& name, const std::function<void(const ConfigEntry&)>& visit) {
    int c;
    for (;;) {
      c = get();
      if (eof_ || !is_key_char(c)) break;
      name += lower(c);
    }
    while (c == ' ' || c == '\t') c = get();
    std::optional<std::string> value;
    if (c != '\n') {
      if (c != '=') return false;
      value = parse_value();
      if (!value) return false;
    }
    visit(ConfigEntry{.name = name, .value = value});
    return true;
  }

  // Quotes group, backslash escapes (\n \t \b \\ \" and a line continuation), "#" and ";"
  // start a comment outside quotes, white space outside quotes collapses to single spaces and
  // is dropped at both ends.
  std::optional<std::string> parse_value() {
    std::string value;
    bool quote = false, comment = false;
    std::size_t spaces = 0;
    for (;;) {
      int c = get();
      if (c == '\n') {
        if (quote) return std::nullopt;
        return value;
      }
      if (comment) continue;
      if (is_space(c) && !quote) {
        if (!value.empty()) ++spaces;
        continue;
      }
      if (!quote && (c == ';' || c == '#')) {
        comment = true;
        continue;
      }
      value.append(spaces, ' ');
      spaces = 0;
      if (c == '\\') {
        c = get();
        switch (c) {
          case '\n': continue;
          case 't': c = '\t'; break;
          case 'b': c = '\b'; break;
          case 'n': c = '\n'; break;
          case '\\':
          case '"': break;
          default: return std::nullopt;
        }
        value += static_cast<char>(c);
        continue;
      }
      if (c == '"') {
        quote = !quote;
        continue;
      }
      value += static_cast<char>(c);
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// "~/x" -> "$HOME/x"; other paths unchanged.
fs::path expand_home(const std::string& value) {
  if (value == "~" || value.starts_with("~/")) {
    const auto home = env("HOME");
    if (!home) return {};
    return fs::path(*home) / value.substr(value.size() > 1 ? 2 : 1);
  }
  return fs::path(value);
}

bool env_true(const char* name) {
  const auto v = env(name);
  if (!v) return false;
  const std::string s = ascii_lower(*v);
  return s == "1" || s == "true" || s == "yes" || s == "on";
}

// Reads one configuration file and those it includes, remembering the last excludesFile.
void read_config(const fs::path& file, int depth, std::optional<std::string>& excludes) {
  auto text = read_file_limited(file, kConfigFileLimit);
  if (!text) return;
  scan_git_config(*text, [&](const ConfigEntry& e) {
    if (!e.value) return;
    if (e.name == "core.excludesfile") {
      excludes = *e.value;
    } else if (e.name == "include.path" && depth < kMaxIncludeDepth) {
      fs::path inc = expand_home(*e.value);
      if (inc.empty()) return;
      if (inc.is_relative()) inc = file.parent_path() / inc;
      read_config(inc, depth + 1, excludes);
    }
  });
}

}  // namespace

void scan_git_config(std::string_view text, const std::function<void(const ConfigEntry&)>& visit) {
  ConfigParser(text).run(visit);
}

fs::path global_excludes_file(const Repository* repo) {
  std::optional<std::string> excludes;
  if (!env_true("GIT_CONFIG_NOSYSTEM")) read_config(env("GIT_CONFIG_SYSTEM").value_or("/etc/gitconfig"), 0, excludes);
  const auto home = env("HOME");
  const auto xdg = env("XDG_CONFIG_HOME");
  const bool xdg_set = xdg && !xdg->empty();
  if (const auto global = env("GIT_CONFIG_GLOBAL")) {
    read_config(*global, 0, excludes);
  } else {
    if (xdg_set) read_config(fs::path(*xdg) / "git/config", 0, excludes);
    else if (home) read_config(fs::path(*home) / ".config/git/config", 0, excludes);
    if (home) read_config(fs::path(*home) / ".gitconfig", 0, excludes);
  }
  if (repo && !repo->common_dir.empty()) read_config(repo->common_dir / "config", 0, excludes);

  if (excludes) {  // set, even to nothing, it replaces the default
    if (excludes->empty()) return {};
    fs::path p = expand_home(*excludes);
    if (!p.empty() && p.is_relative() && repo) p = repo->work_tree / p;
    return p;
  }
  if (xdg_set) return fs::path(*xdg) / "git/ignore";
  if (home) return fs::path(*home) / ".config/git/ignore";
  return {};
}

}  // namespace torvanel::ignore
