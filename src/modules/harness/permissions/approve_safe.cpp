/*
 * Decides which calls still need the user's consent in the approve-safe mode. approve_safe_asks
 * takes the risk grade first, then sorts the tool by name into a class and applies that class's
 * check to the shell text, file path, patch or SQL. Shell text is cut into segments, each tried
 * against an rm scan and a table of patterns; paths are judged by their components and a few fixed
 * shapes. Apart from patterns built on first use, nothing is kept between calls.
 */
#include "modules/harness/permissions/approve_safe.hpp"

#include <algorithm>
#include <array>
#include <regex>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "core/unicode_case.hpp"
#include "modules/harness/patch/patch_format.hpp"
#include "modules/harness/permissions/decision.hpp"
#include "modules/harness/permissions/subject.hpp"
#include "modules/harness/tools/arguments.hpp"
#include "modules/security/shell_check.hpp"

namespace torvanel::harness {

namespace {

constexpr std::array<std::string_view, 3> kShellTools{"run_command", "bash_run", "bash_background"};
constexpr std::array<std::string_view, 6> kWriteTools{"edit_file",   "write_file",  "patch_file",
                                                      "delete_file", "create_file", "apply_patch"};
constexpr std::array<std::string_view, 3> kExternalTools{"call_connector", "mcp_call", "mcp_add_server"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Case-sensitive, as the command text is written.
const std::vector<std::regex>& destructive_shapes() {
  // Built on the first call and only read afterwards; C++ guarantees a single construction even
  // when several threads arrive together.
  static const std::vector<std::regex> shapes = [] {
    std::vector<std::regex> out;
    for (const char* pattern : {
             R"(\bgit\s+push\b.*(--force|\s-f\b))",
             R"(\bgit\s+reset\b.*--hard)",
             R"(\bgit\s+clean\s+-\S*f\S*d|\bgit\s+clean\b.*\s-\S*f.*\s-\S*d)",
             R"(\bdel\b.*\s/f\b)",
             R"(\brmdir\b.*\s/s\b)",
             R"(\bformat\b)",
             R"(\bkubectl\s+delete\b)",
             R"(\bterraform\s+(destroy|apply)\b)",
             R"(\bdrop\s+(table|database|schema)\b)",
             R"(\btruncate\b)",
             R"(\bchmod\s+(-r\s+)?777\b)",
             R"(\bchown\b)",
             R"(\b(npm|pnpm|yarn|bun)\s+(\S+\s+)*?publish\b)",
             R"(\bwrangler\s+(deploy|pages\s+deploy|delete)\b)",
             R"(\bvercel\s+(deploy|--prod)\b)",
             R"(\bfly\s+deploy\b)",
             R"(\bgh\s+(release|pr\s+merge)\b)",
             R"(\bsudo\b)",
             R"(\bdeploy(ment)?\b)",
             R"(\bproduction\b)",
         })
      out.emplace_back(pattern, std::regex::ECMAScript | std::regex::optimize);
    return out;
  }();
  return shapes;
}

std::vector<std::string_view> split_any(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the last character so that the end closes the last part like a separator.
  // Empty parts are dropped: "a;;b" gives "a" and "b". The parts point into the text, which must
  // outlive them.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
      if (i > start) parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Trailing closing quotes and brackets belong to the surrounding syntax, not to the option.
std::string_view option_word(std::string_view word) {
  while (!word.empty() && std::string_view(")`}'\"").find(word.back()) != std::string_view::npos) word.remove_suffix(1);
  return word;
}

// Options are gathered from the words after rm, joined or apart, so "rm -rf x" and "rm x -r
// --force" both count, while "rm -r x" does not.
bool recursive_forced_rm(std::string_view segment) {
  const auto words = split_any(segment, " \t\n\r");
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (program_name_of(words[i]) != "rm") continue;
    bool recursive = false;
    bool force = false;
    for (std::size_t j = i + 1; j < words.size(); ++j) {
      const std::string_view w = option_word(words[j]);
      // After "--" the words are operands, so a file named "-f" sets no flag.
      if (w == "--") break;
      if (w.starts_with("--")) {
        recursive = recursive || w == "--recursive";
        force = force || w == "--force";
      } else if (w.size() > 1 && w.front() == '-') {
        for (char ch : w.substr(1)) {
          recursive = recursive || ch == 'r' || ch == 'R';
          force = force || ch == 'f';
        }
      }
    }
    if (recursive && force) return true;
  }
  return false;
}

bool destructive_sql(std::string_view sql) {
  static const std::regex drop(R"(\b(drop|truncate)\b)", std::regex::optimize);
  static const std::regex del(R"(\bdelete\b)", std::regex::optimize);
  static const std::regex where(R"(\bwhere\b)", std::regex::optimize);
  const std::string lower = unicode_lower(sql);
  return std::regex_search(lower, drop) || (std::regex_search(lower, del) && !std::regex_search(lower, where));
}

bool sensitive_patch(const json& args) {
  auto it = args.is_object() ? args.find("patch") : args.end();
  if (it == args.end() || !it->is_string()) return false;
  auto ops = parse_patch(it->get_ref<const std::string&>());
  if (!ops) return false;  // the tool refuses a patch it cannot read
  // A rename is judged by both ends, since moving an ordinary file onto .env writes .env just as
  // an edit would.
  return std::any_of(ops->begin(), ops->end(), [](const auto& op) {
    return is_sensitive_write_target(op.path) || (op.move_to && is_sensitive_write_target(*op.move_to));
  });
}

}  // namespace

bool is_destructive_command(std::string_view command) {
  for (const std::string& text : collect_command_segments(command)) {
    // Cutting at the operators keeps a pattern from joining words of two commands: in "git push;
    // ls --force" the --force belongs to ls, so the forced-push shape does not match.
    for (std::string_view segment : split_any(text, ";&|")) {
      if (recursive_forced_rm(segment)) return true;
      const std::string owned(segment);
      for (const auto& shape : destructive_shapes())
        if (std::regex_search(owned, shape)) return true;
    }
  }
  return false;
}

bool is_sensitive_write_target(std::string_view path) {
  std::string p = unicode_lower(path);
  // The tests below know only lower-case names and "/".
  std::replace(p.begin(), p.end(), '\\', '/');
  // Each component counts, not just the last, so a file below a folder named .env or secrets is
  // caught too.
  for (std::string_view part : split_any(p, "/")) {
    if (part == ".env") return true;
    if (part.starts_with(".env.") && part != ".env.example" && part != ".env.sample" && part != ".env.template")
      return true;
    std::string_view name = part;
    if (name.starts_with('.')) name.remove_prefix(1);
    for (std::string_view word : {std::string_view("secrets"), std::string_view("secret")}) {
      // The word must end the name or be followed by a dot: ".secrets" and "secret.json" match,
      // "secretary.txt" does not. With "secret" alone, "secrets" would fail on its final s, so
      // both words are listed.
      if (name.starts_with(word) && (name.size() == word.size() || name[word.size()] == '.')) return true;
    }
  }
  static const std::regex workflows(R"((^|/)\.github/workflows(/|$))", std::regex::optimize);
  static const std::regex wrangler(R"((^|/)wrangler\.(toml|jsonc)$)", std::regex::optimize);
  return p.find("id_rsa") != std::string::npos || p.find(".pem") != std::string::npos ||
         std::regex_search(p, workflows) || std::regex_search(p, wrangler) || p.ends_with(".git/config");
}

bool approve_safe_asks(std::string_view tool, const json& args) {
  // What the back end grades as high risk (deleting files, killing jobs, rolling back turns,
  // driving the desktop) is never done unasked, whatever the classes below say.
  if (tool_call_risk(tool, args) == RiskLevel::High) return true;
  if (contains(kExternalTools, tool) || tool.starts_with("mcp__")) return true;
  // The shell, write and SQL classes test this subject. For shell and write tools an empty one
  // leaves nothing to match, and the answer is no.
  const std::string subject = permission_subject(tool, args);
  if (contains(kShellTools, tool)) return !subject.empty() && is_destructive_command(subject);
  // When no path inside the patch is sensitive, apply_patch still goes on to the write class below
  // and is judged by its subject.
  if (tool == "apply_patch" && sensitive_patch(args)) return true;
  if (contains(kWriteTools, tool)) return !subject.empty() && is_sensitive_write_target(subject);
  if (tool == "execute_sql") return destructive_sql(subject);
  return false;
}

}  // namespace torvanel::harness
