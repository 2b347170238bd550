/*
 * Judges a shell command line by its text and returns either nothing or one refusal sentence. The
 * entry point makes the line valid UTF-8, trims it and tests its characters, then gathers
 * segments: the line itself, followed by the command substitutions and shell script arguments
 * found inside it, recursively. Each segment is split into words and program names and put through
 * one ordered list of rules, and the first refusal ends the check. No state is kept between calls,
 * but much is passed as views, so the segment strings must outlive the rules that run on them.
 */
#include "modules/security/shell_check.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <optional>
#include <span>

#include "core/app_dirs.hpp"
#include "core/text.hpp"
#include "modules/security/path_policy.hpp"

namespace torvanel::harness {

namespace {

using Table = std::span<const std::string_view>;

// Substitutions and script arguments are followed to this depth (the line itself is depth 0).
constexpr std::size_t kSegmentDepthLimit = 5;

// The messages are views of string literals, so a rule can return one without copying; only the
// entry point turns it into a string.
constexpr std::string_view kEmpty = "Refused: empty command.";
constexpr std::string_view kControl =
    "Refused: command contains control characters (including CR/LF). Commands must be single-line.";
constexpr std::string_view kBidi = "Refused: command contains Unicode bidirectional override characters.";
constexpr std::string_view kRootDelete = "Refused: command attempts to recursively delete the filesystem root.";
constexpr std::string_view kHomeDelete = "Refused: command attempts to recursively delete the home directory.";
constexpr std::string_view kEncodedPowerShell = "Refused: PowerShell encoded commands are blocked.";
constexpr std::string_view kDynamicPowerShell =
    "Refused: dynamic PowerShell execution (Invoke-Expression / iex) is blocked.";
constexpr std::string_view kDestructiveAdmin = "Refused: destructive system administration commands are blocked.";
constexpr std::string_view kWindowsDelete =
    "Refused: recursive deletion of filesystem root or home directory is blocked.";
constexpr std::string_view kNoPreserveRoot = "Refused: --no-preserve-root is not allowed.";
constexpr std::string_view kDdDevice = "Refused: dd to a block device is not allowed.";
constexpr std::string_view kDiskFormat = "Refused: disk-formatting commands are not allowed.";
constexpr std::string_view kForkBomb = "Refused: fork-bomb pattern detected.";
constexpr std::string_view kDownloadIntoShell =
    "Refused: piping a network download directly into a shell is blocked. Download first, inspect, then run.";
constexpr std::string_view kSecretRead =
    "Refused: command reads a deny-listed sensitive path with a file-reading command (e.g. ~/.ssh, .env, *.pem). "
    "Secret reads are blocked in the agent shell.";

// Program tables are compared with the output of program_name_of, so an entry has to be lower case
// and without a folder to match. "/bin/BASH" is looked up as "bash".
constexpr auto kPosixShells = std::to_array<std::string_view>({"sh", "bash", "zsh", "ksh", "csh", "dash", "fish"});
constexpr auto kPosixScriptFlags = std::to_array<std::string_view>({"-c", "-lc", "-ic"});
constexpr auto kPowerShells = std::to_array<std::string_view>({"pwsh", "powershell"});
constexpr auto kPowerShellScriptFlags = std::to_array<std::string_view>({"-command", "-c"});
constexpr auto kCmdScriptFlags = std::to_array<std::string_view>({"/c", "/k"});

constexpr auto kShortEncodedFlags = std::to_array<std::string_view>({"-e", "-ec", "-enc"});
constexpr std::string_view kEncodedCommandFlag = "-encodedcommand";
constexpr std::size_t kShortestEncodedPrefix = 6;  // "-encod"

constexpr auto kDynamicPowerShellNames = std::to_array<std::string_view>({"iex", "invoke-expression"});
constexpr auto kDestructiveAdminNames = std::to_array<std::string_view>({"format-volume", "diskpart", "bcdedit"});
constexpr auto kWindowsDeletePrograms =
    std::to_array<std::string_view>({"ri", "rd", "del", "rmdir", "erase", "remove-item"});
constexpr auto kWindowsRecursionFlags = std::to_array<std::string_view>({"-recurse", "-r", "/s"});
// Compared with a whole word after lower-casing and quote stripping, so an entry with a capital
// letter could not match. The prefixes below cover what lies under the home, such as "~\docs".
constexpr auto kWindowsRootOrHome = std::to_array<std::string_view>(
    {"/", "\\", "~", "c:\\", "c:/", "$home", "%home%", "${home}", "$env:home", "%userprofile%", "$env:userprofile"});
constexpr auto kWindowsRootOrHomePrefixes =
    std::to_array<std::string_view>({"~/", "~\\", "$env:userprofile\\", "$env:userprofile/"});

// Searched as substrings of the lower-cased segment, so "of=/dev/sd" also covers "of=/dev/sda1".
constexpr auto kBlockDevices = std::to_array<std::string_view>(
    {"of=/dev/disk", "of=/dev/sd", "of=/dev/nvme", "of=/dev/hd", "of=\\\\.\\physicaldrive"});
constexpr auto kDiskFormatters = std::to_array<std::string_view>({"fdisk", "parted", "mkfs"});
// Written without white space because has_fork_bomb removes it from the text before searching.
constexpr std::string_view kForkBombText = ":(){:|:&};";

constexpr auto kDownloaders = std::to_array<std::string_view>(
    {"curl", "wget", "fetch", "aria2c", "iwr", "irm", "invoke-webrequest", "invoke-restmethod"});
constexpr auto kInterpreters = std::to_array<std::string_view>(
    {"sh", "bash", "zsh", "ksh", "csh", "dash", "fish", "cmd", "pwsh", "powershell", "iex", "invoke-expression", "eval",
     "php", "node", "perl", "ruby", "python", "python3"});
constexpr auto kStageWrappers = std::to_array<std::string_view>({"env", "command", "sudo"});

constexpr auto kFileReaders = std::to_array<std::string_view>(
    {"cat",      "less",       "more", "tail",    "head",    "strings",    "cp",           "dd",
     "base64",   "xxd",        "od",   "hexdump", "sed",     "awk",        "grep",         "find",
     "tar",      "unzip",      "gzip", "zcat",    "openssl", "curl",       "wget",         "sh",
     "bash",     "zsh",        "fish", "ksh",     "dash",    "type",       "get-content",  "gc",
     "more.com", "powershell", "pwsh", "cmd",     "cmd.exe", "node",       "bun",          "python",
     "python3",  "py",         "perl", "ruby",    "sls",     "format-hex", "select-string"});

// File names that hold secrets although the path policy lets them be read as text.
constexpr auto kSecretNameStems = std::to_array<std::string_view>({".git-credentials", ".secrets", ".secret"});

// Exact, case-sensitive comparison: callers lower-case the value first.
bool in(std::string_view value, Table table) { return std::find(table.begin(), table.end(), value) != table.end(); }

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_operator_char(char c) {
  return c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' || c == '>';
}
// Empty text answers false, so an empty token is not taken for a command separator.
bool only_operator_chars(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_operator_char);
}
bool is_quote(char c) { return c == '\'' || c == '"'; }

// Removes any mix of the given characters, not matching pairs. Text made only of them gives an
// empty view; past that test a kept character exists, so the last search cannot fail.
std::string_view strip_ends(std::string_view text, std::string_view chars) {
  const std::size_t first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(chars) - first + 1);
}
std::string_view strip_end(std::string_view text, std::string_view chars) {
  const std::size_t last = text.find_last_not_of(chars);
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}
std::string_view strip_quotes(std::string_view text) { return strip_ends(text, "'\""); }

// NAME=value, NAME a shell identifier.
bool is_assignment(std::string_view word) {
  // The cast matters because isalpha and isalnum are undefined for negative values, which bytes
  // above 0x7F are where char is signed. "A=" counts as an assignment, while "=x" and "a-b=c" do
  // not.
  if (word.empty() || !(std::isalpha(static_cast<unsigned char>(word[0])) || word[0] == '_')) return false;
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (word[i] == '=') return true;
    if (!(std::isalnum(static_cast<unsigned char>(word[i])) || word[i] == '_')) return false;
  }
  return false;
}

bool has_control_character(std::string_view text) {
  // Compared unsigned: with a signed char, every byte of a non-ASCII letter would be negative and
  // count as a control character.
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// U+200E, U+200F, U+202A-U+202E, U+2066-U+2069 and U+061C, matched as their UTF-8 bytes.
bool has_bidi_control(std::string_view text) {
  // Matching raw bytes relies on valid UTF-8, which the entry point ensures: there 0xD8 and 0xE2
  // can only start a character. The bound leaves room for two bytes, and the three-byte forms
  // check for the third themselves.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    if (b0 == 0xD8 && b1 == 0x9C) return true;
    if (b0 != 0xE2 || i + 2 >= text.size()) continue;
    const auto b2 = static_cast<unsigned char>(text[i + 2]);
    // U+202E, for example, is E2 80 AE and falls in the range AA to AE.
    if (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) return true;
    if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return true;
  }
  return false;
}

// ---- Segments ------------------------------------------------------------------------------

// The ")" closing a "$(" whose body starts at `from`: nested parentheses counted, those inside
// single quotes ignored.
std::optional<std::size_t> closing_parenthesis(std::string_view text, std::size_t from) {
  // Starts at one for the "(" that stands just before `from`. In "$(echo $(pwd))" with from 2,
  // depth rises to 2 at byte 8, falls to 1 at byte 12 and reaches 0 at byte 13, the result.
  std::size_t depth = 1;
  bool single = false;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') single = !single;
    if (single) continue;
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return i;
  }
  return std::nullopt;
}

// Words as a shell's script argument is found: ASCII white space separates, a word opened by a
// quote runs to the matching quote (a backslash in double quotes takes the next character),
// an unquoted word also ends at a quote.
std::vector<std::string> script_words(std::string_view text) {
  // Unlike split_whitespace, this keeps a quoted script in one piece and drops its quotes: bash -c
  // "rm -rf /" gives the three words bash, -c and rm -rf /.
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_ascii_space(text[i])) {
      ++i;
      continue;
    }
    if (is_quote(text[i])) {
      const char quote = text[i++];
      std::string word;
      while (i < text.size() && text[i] != quote) {
        if (quote == '"' && text[i] == '\\' && i + 1 < text.size()) ++i;
        word += text[i++];
      }
      // A quote that is never closed takes the rest of the text as its word, and then there is no
      // closing quote to step over.
      if (i < text.size()) ++i;
      words.push_back(std::move(word));
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && !is_ascii_space(text[i]) && !is_quote(text[i])) ++i;
    words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// An empty table means the program is not a known shell, which is how the caller tells it to move
// on.
Table script_flags_of(std::string_view program) {
  if (in(program, kPosixShells)) return kPosixScriptFlags;
  if (in(program, kPowerShells)) return kPowerShellScriptFlags;
  if (program == "cmd") return kCmdScriptFlags;
  return {};
}

// Adds the text, then whatever can run inside it, found in two passes: substitutions, then script
// arguments of shells. The same text may be added twice, as x is for bash -c "$(x)", once from
// each pass; that only repeats the rules on it. Text at depth 5 is dropped, so depths 0 to 4 yield
// segments.
void collect_segments(std::string_view text, std::size_t depth, std::vector<std::string>& out) {
  text = trim_whitespace(text);
  if (text.empty() || depth >= kSegmentDepthLimit) return;
  // Added before its inner parts, so outer segments are judged first. The inner ones are needed
  // because in "echo $(rm -rf /)" the outer words are "$(rm" and "/)", which match neither rm nor
  // the root; the segment "rm -rf /" does.
  out.emplace_back(text);

  // A shell expands nothing inside single quotes, so substitutions there are skipped. Double
  // quotes do not stop expansion and are not tracked.
  bool single = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\'') single = !single;
    if (single || (c != '$' && c != '`')) {
      ++i;
      continue;
    }
    if (c == '$') {
      if (i + 1 >= text.size() || text[i + 1] != '(') {
        ++i;
        continue;
      }
      if (auto close = closing_parenthesis(text, i + 2)) {
        collect_segments(text.substr(i + 2, *close - i - 2), depth + 1, out);
        // The recursive call has already searched the body, so the scan resumes after the closing
        // parenthesis.
        i = *close + 1;
      } else {
        // Without a closing parenthesis only "$(" is stepped over, so a complete substitution
        // further in is still found: "$(a $(b)" yields b.
        i += 2;
      }
      continue;
    }
    // Backticks carry no nesting here: the next one closes. A lone backtick is passed over.
    const std::size_t close = text.find('`', i + 1);
    if (close == std::string_view::npos) {
      ++i;
      continue;
    }
    collect_segments(text.substr(i + 1, close - i - 1), depth + 1, out);
    i = close + 1;
  }

  // Every word is tried as a shell, not just the first, so "sudo bash -c 'x'" is followed as well.
  const auto words = script_words(text);
  for (std::size_t w = 0; w < words.size(); ++w) {
    const Table flags = script_flags_of(program_name_of(words[w]));
    if (flags.empty()) continue;
    // Other options may stand between the shell and its script flag, as in "bash --norc -c 'x'".
    // Only the first script flag counts, and a flag with no word after it adds nothing.
    for (std::size_t f = w + 1; f < words.size(); ++f) {
      if (!in(ascii_lower(words[f]), flags)) continue;
      if (f + 1 < words.size()) collect_segments(words[f + 1], depth + 1, out);
      break;
    }
  }
}

// ---- Segment rules -------------------------------------------------------------------------

struct Segment {
  std::string_view text;
  std::string lower;
  std::vector<std::string_view> words;
  // Parallel to words: names[i] belongs to words[i], and the rm rule indexes both with one
  // counter.
  std::vector<std::string> names;  // program_name_of of each word

  explicit Segment(std::string_view t) : text(t), lower(ascii_lower(t)), words(split_whitespace(t)) {
    names.reserve(words.size());
    for (auto word : words) names.push_back(program_name_of(word));
  }
  // Looks at words in any position, so "cd x && iex y" is caught without parsing the commands
  // apart; "echo iex" matches too.
  bool names_any(Table table) const {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return in(n, table); });
  }
};

// The prepared operands of every rm that is both recursive and forced: every word after it up
// to the end of its command, options read wherever they stand until "--", which makes every
// later word an operand ("rm -rf -- /").
std::vector<std::string_view> forced_recursive_rm_targets(const Segment& s) {
  // For "rm -r / -f; ls" the operand is "/"; "-f;" sets force.
  std::vector<std::string_view> targets;
  for (std::size_t w = 0; w < s.words.size(); ++w) {
    if (s.names[w] != "rm") continue;
    // Collected separately because the two options may come in different words, and before or
    // after the operands. Whether the operands count is known only once the command has ended.
    bool recursive = false, force = false, options_ended = false;
    std::vector<std::string_view> operands;
    for (std::size_t k = w + 1; k < s.words.size(); ++k) {
      const std::string_view word = s.words[k];
      // A word such as "&&" ends this command. A later rm is reached by the outer loop and starts
      // with fresh flags.
      if (only_operator_chars(word)) break;
      if (!options_ended && word == "--") {
        options_ended = true;
      } else if (!options_ended && word == "--recursive") {
        recursive = true;
      } else if (!options_ended && word == "--force") {
        force = true;
      } else if (!options_ended && word.starts_with("--")) {
        // Another long option (--verbose, --one-file-system): no operand.
      } else if (!options_ended && word.starts_with('-') && word.size() > 1) {
        // Short options may be bundled, so "-rfv" sets both flags. A lone "-" fails the length
        // test above and becomes an operand.
        recursive = recursive || word.find_first_of("rR") != std::string_view::npos;
        force = force || word.find('f') != std::string_view::npos;
      } else {
        // Drops an operator attached to the word: "/;" in "rm -rf /; ls" becomes "/", which the
        // root rule can recognise.
        operands.push_back(strip_end(strip_quotes(word), ";&|"));
        // A word ending in an operator ends the command.
        if (strip_end(word, ";&|").size() != word.size()) break;
      }
    }
    if (recursive && force) targets.insert(targets.end(), operands.begin(), operands.end());
  }
  return targets;
}

// Whole-text comparison: "/tmp" is not a root target.
bool is_root_target(std::string_view t) {
  return t == "/" || t == "\\" || ascii_iequals(t, "c:\\") || ascii_iequals(t, "c:/");
}

// Folders below the home count as well as the home itself, so "rm -rf ~/project" is refused like
// "rm -rf ~". $HOME is matched in exact case, as POSIX shells read it, while the PowerShell forms
// ignore case.
bool is_home_target(std::string_view t) {
  if (t == "~" || t.starts_with("~/") || t.starts_with("~\\")) return true;
  if (t == "$HOME" || t.starts_with("$HOME/") || t == "${HOME}" || t.starts_with("${HOME}/")) return true;
  const std::string l = ascii_lower(t);
  // Indexing at form.size() stays in range: text that starts with the form and is not equal to it
  // has at least one more character.
  for (std::string_view form : {std::string_view("$env:home"), std::string_view("$env:userprofile")})
    if (l == form || (l.starts_with(form) && (l[form.size()] == '/' || l[form.size()] == '\\'))) return true;
  return false;
}

// Expects a lower-cased flag. PowerShell accepts shortened parameter names, so any start of the
// full name from six characters on matches, such as "-encodedcom".
bool is_encoded_command_flag(std::string_view flag) {
  if (in(flag, kShortEncodedFlags)) return true;
  return flag.size() >= kShortestEncodedPrefix && kEncodedCommandFlag.starts_with(flag);
}

std::optional<std::string_view> powershell_and_windows_rules(const Segment& s) {
  // The flags are looked at only when the segment names PowerShell, because "-e" is an ordinary
  // option elsewhere, as in "grep -e".
  if (s.names_any(kPowerShells))
    for (auto word : s.words)
      if (is_encoded_command_flag(ascii_lower(strip_quotes(word)))) return kEncodedPowerShell;
  if (s.names_any(kDynamicPowerShellNames)) return kDynamicPowerShell;
  if (s.names_any(kDestructiveAdminNames)) return kDestructiveAdmin;
  // Needs a delete program, a recursion flag and a root or home target, in any order within the
  // segment. "rmdir /s c:\" has all three; "rmdir c:\" lacks the flag and passes this rule.
  if (s.names_any(kWindowsDeletePrograms)) {
    const bool recursive = std::any_of(s.words.begin(), s.words.end(),
                                       [](std::string_view w) { return in(ascii_lower(w), kWindowsRecursionFlags); });
    const bool root_or_home = std::any_of(s.words.begin(), s.words.end(), [](std::string_view w) {
      const std::string t = ascii_lower(strip_quotes(w));
      return in(t, kWindowsRootOrHome) ||
             std::any_of(kWindowsRootOrHomePrefixes.begin(), kWindowsRootOrHomePrefixes.end(),
                         [&](std::string_view p) { return t.starts_with(p); });
    });
    if (root_or_home && recursive) return kWindowsDelete;
  }
  return std::nullopt;
}

bool writes_to_block_device(const Segment& s) {
  const bool dd =
      std::any_of(s.words.begin(), s.words.end(), [](std::string_view w) { return ascii_iequals(w, "dd"); });
  // The lower-cased text is searched so that Windows device names match in any case.
  return dd && std::any_of(kBlockDevices.begin(), kBlockDevices.end(),
                           [&](std::string_view d) { return s.lower.find(d) != std::string::npos; });
}

bool formats_a_disk(const Segment& s) {
  const bool formatter = std::any_of(s.names.begin(), s.names.end(), [](const std::string& n) {
    // The prefix test covers the per-file-system tools, such as mkfs.ext4.
    return in(n, kDiskFormatters) || n.starts_with("mkfs.");
  });
  // Matched as text because the erase verbs share a start: "diskutil eraseDisk" contains it once
  // lower-cased.
  return formatter || s.lower.find("diskutil erase") != std::string::npos;
}

bool has_fork_bomb(std::string_view text) {
  std::string packed;
  packed.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // White space may be longer than one byte, so the scan moves by the length reported; zero
    // means an ordinary byte, which is kept. ":(){ :|:& };:" packs to ":(){:|:&};:", which
    // contains the pattern.
    if (const std::size_t space = whitespace_length_at(text, i)) {
      i += space;
      continue;
    }
    packed += text[i++];
  }
  return packed.find(kForkBombText) != std::string::npos;
}

// The stages of a pipeline: split at each "|" outside quotes that is not half of "||".
std::vector<std::string_view> pipeline_stages(std::string_view text) {
  // "a || b | c" gives the two stages "a || b" and "c". There is always at least one stage,
  // possibly empty, and the stages are views into the text.
  std::vector<std::string_view> stages;
  bool single = false, dbl = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (dbl) {
      // Inside double quotes a backslash takes the next character with it, so an escaped quote
      // does not end the quoted part.
      if (c == '\\') ++i;
      else if (c == '"') dbl = false;
      continue;
    }
    if (single) {
      if (c == '\'') single = false;
      continue;
    }
    if (c == '"') dbl = true;
    else if (c == '\'') single = true;
    else if (c == '|' && (i == 0 || text[i - 1] != '|') && (i + 1 >= text.size() || text[i + 1] != '|')) {
      stages.push_back(trim_whitespace(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  stages.push_back(trim_whitespace(text.substr(start)));
  return stages;
}

// Options of the wrappers that take the next word as their value ("sudo -u root bash",
// "env -u NAME sh"): that word is no program either. `command` has none.
constexpr auto kSudoValueOptions = std::to_array<std::string_view>({"-u",           "-g",
                                                                    "-C",           "-D",
                                                                    "-h",           "-p",
                                                                    "-r",           "-t",
                                                                    "-T",           "-U",
                                                                    "-R",           "--user",
                                                                    "--group",      "--chdir",
                                                                    "--prompt",     "--role",
                                                                    "--type",       "--host",
                                                                    "--close-from", "--chroot",
                                                                    "--other-user", "--command-timeout"});
constexpr auto kEnvValueOptions =
    std::to_array<std::string_view>({"-u", "-C", "-S", "--unset", "--chdir", "--split-string"});

// A wrapper without such options gets an empty table, so no word after its options is skipped.
Table value_options_of(std::string_view wrapper) {
  if (wrapper == "sudo") return kSudoValueOptions;
  if (wrapper == "env") return kEnvValueOptions;
  return {};
}

// The programs of one stage, without assignments and the wrappers env, command and sudo with
// their options ("sudo -E bash" runs bash). A word that names nothing (a lone "&" after "|&")
// is no program either.
std::vector<std::string> stage_programs(std::string_view stage) {
  // Keeps a name for each remaining word, arguments included; the first is the program that runs.
  // "sudo -u root bash -s" gives "bash" and "-s": -u marks root as its value, and bash ends the
  // wrapper's options.
  std::vector<std::string> names;
  std::optional<std::string> wrapper;  // the wrapper whose options may follow
  bool value_next = false;
  for (auto word : split_whitespace(stage)) {
    // Tested before anything else, so an option's value is skipped even if it looks like an
    // assignment, an option or a wrapper.
    if (value_next) {
      value_next = false;
      continue;
    }
    if (is_assignment(word)) continue;
    if (wrapper && word.starts_with('-')) {
      if (word == "--") wrapper.reset();
      else value_next = in(word, value_options_of(*wrapper));
      continue;
    }
    std::string name = program_name_of(word);
    // Wrappers may follow one another: "sudo env A=1 sh" gives just "sh".
    if (in(name, kStageWrappers)) {
      wrapper = std::move(name);
      continue;
    }
    wrapper.reset();
    if (name.empty()) continue;
    names.push_back(std::move(name));
  }
  return names;
}

bool pipes_download_into_interpreter(std::string_view text) {
  if (text.find('|') == std::string_view::npos) return false;
  const auto stages = pipeline_stages(text);
  if (stages.size() < 2) return false;
  // Stays set once a stage has named a downloader, so "curl u | tee f | sh" is refused at its
  // third stage.
  bool downloaded = false;
  for (auto stage : stages) {
    const auto names = stage_programs(stage);
    // Tested before the flag is updated, so a stage cannot count as its own download source. Only
    // the first program matters here, which lets "curl u | grep python" through, while a
    // downloader is found anywhere in its stage, as in "cd x && curl u | sh".
    if (downloaded && !names.empty() && in(names.front(), kInterpreters)) return true;
    downloaded =
        downloaded || std::any_of(names.begin(), names.end(), [](const std::string& n) { return in(n, kDownloaders); });
  }
  return false;
}

// "~", "$HOME" and the Windows home variables, alone or before a separator, become
// "/__home__" so that the directory rules see the folder below the home.
std::optional<std::string> rewrite_home_prefix(std::string_view t) {
  // Keeps longer names apart: "~bob" and "$HOMEX" are not the home. The index is read only after
  // starts_with has shown that the text is at least n long.
  auto before_separator = [&](std::size_t n) { return t.size() == n || t[n] == '/' || t[n] == '\\'; };
  for (std::string_view form : {std::string_view("~"), std::string_view("$HOME"), std::string_view("${HOME}")})
    if (t.starts_with(form) && before_separator(form.size())) return "/__home__" + std::string(t.substr(form.size()));
  for (std::string_view form : {std::string_view("%userprofile%"), std::string_view("%home%"),
                                std::string_view("$env:home"), std::string_view("$env:userprofile")})
    if (starts_with_ignore_ascii_case(t, form) && before_separator(form.size()))
      return "/__home__" + std::string(t.substr(form.size()));
  return std::nullopt;
}

// A refusal from the path policy counts as secret; the stems and the .secrets folder are added on
// top. The stem needs a boundary after it, so ".secrets.json" matches and ".secretsfoo" does not.
bool is_secret_path_text(std::string_view text) {
  if (check_path_readable(text)) return true;
  const std::string name = ascii_lower(policy_file_name(text));
  for (std::string_view stem : kSecretNameStems)
    if (name.starts_with(stem) && name_boundary_at(name, stem.size())) return true;
  // Normalising drops a trailing "/", so one is put back to let the folder itself match:
  // "a/.secrets/" has an empty file name and is caught only here.
  return (normalize_policy_path(text) + "/").find("/.secrets/") != std::string::npos;
}

// Where a word that names an existing path leads with its links resolved: "cat notes" reads a
// secret when notes is a link to ~/.ssh/config. A relative word needs the folder the command
// runs in; a word the shell would still expand (a glob, a variable) names nothing yet.
std::optional<std::string> link_target(std::string_view word, const std::optional<std::string>& cwd) {
  if (word.empty() || word.find_first_of("*?[]{}$`\\'\"") != std::string_view::npos) return std::nullopt;
  std::string path;
  if (word == "~" || word.starts_with("~/")) path = app_dirs::home().native() + std::string(word.substr(1));
  else if (word.starts_with('/')) path = std::string(word);
  else if (cwd && !cwd->empty()) path = *cwd + "/" + std::string(word);
  else return std::nullopt;
  // The error code form does not throw. A path that does not exist or cannot be resolved gives
  // nothing, leaving the verdict to the text rules.
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical.native();
}

bool is_secret_path_word(std::string_view token, const std::optional<std::string>& cwd) {
  std::string_view t = trim_whitespace(token);
  // Takes off a redirection written against its file, so "<.env" is tested as ".env". When the
  // word is all "<", min turns the failed search into the full length and the result is empty.
  t = trim_whitespace(t.substr(std::min(t.find_first_not_of('<'), t.size())));
  if (t.empty() || only_operator_chars(t) || t.starts_with('-')) return false;
  // Tests the value of operands such as dd's "if=.env". A leading "=" is not a separator.
  if (const std::size_t eq = t.find('='); eq != std::string_view::npos && eq > 0) {
    t = t.substr(eq + 1);
    if (t.empty()) return false;
  }
  if (t.size() > 1 && is_quote(t.front()) && t.back() == t.front()) t = t.substr(1, t.size() - 2);

  // Quoted parts inside a longer word are tested on their own, so open('.env') is seen to name
  // .env. Each part is shorter than the word, so the recursion ends.
  for (std::size_t i = 0; i < t.size();) {
    if (!is_quote(t[i])) {
      ++i;
      continue;
    }
    const std::size_t close = t.find(t[i], i + 1);
    if (close == std::string_view::npos) break;
    const std::string_view part = t.substr(i + 1, close - i - 1);
    const bool whole = i == 0 && close == t.size() - 1;
    if (!part.empty() && !whole && is_secret_path_word(part, cwd)) return true;
    i = close + 1;
  }

  // Must stay a named local: the text below may be a view into the string it owns.
  const auto rewritten = rewrite_home_prefix(t);
  std::string_view text = strip_end(rewritten ? std::string_view(*rewritten) : t, ";&|()<>");
  if (text.empty()) return false;
  if (is_secret_path_text(text)) return true;
  // Resolves the word as written, not the rewritten one, because "/__home__" is only a marker for
  // the text rules and not a real folder. It runs after the text test, so a word already refused
  // costs no file access.
  const auto target = link_target(strip_end(t, ";&|()<>"), cwd);
  return target && is_secret_path_text(*target);
}

bool is_reader_token(std::string_view token) {
  if (token.empty() || token.starts_with('-') || is_assignment(token) || only_operator_chars(token)) return false;
  return in(program_name_of(token), kFileReaders);
}

// Refuses when a file reader, or any "<", and a secret path occur in the same segment, wherever
// they stand. "echo .env" has neither reader nor "<" and passes.
bool reads_a_secret(const Segment& s, const std::optional<std::string>& cwd) {
  std::vector<std::string_view> tokens;
  tokens.reserve(s.words.size() * 2);
  for (auto word : s.words) {
    tokens.push_back(word);
    // Adds the pieces between operator characters, since a shell needs no blanks around them:
    // "x;cat<.env" also yields x, cat and .env. A word without operators is not added twice.
    std::size_t at = 0;
    while (at < word.size()) {
      std::size_t end = at;
      while (end < word.size() && !is_operator_char(word[end])) ++end;
      if (end > at && end - at != word.size()) tokens.push_back(word.substr(at, end - at));
      at = end + 1;
    }
  }
  const bool reader = std::any_of(tokens.begin(), tokens.end(), is_reader_token);
  // A redirection hands the file to any program, so "wc -l < .env" is checked although wc is not
  // in the reader table.
  if (!reader && s.text.find('<') == std::string_view::npos) return false;
  return std::any_of(tokens.begin(), tokens.end(), [&](std::string_view t) { return is_secret_path_word(t, cwd); });
}

// The order decides which message is given: "rm -rf --no-preserve-root /" is reported as a root
// deletion. The secret rule comes last, and its link resolution is the step that may reach the
// file system.
std::optional<std::string_view> check_segment(std::string_view text, const std::optional<std::string>& cwd) {
  const Segment s(text);
  const auto rm_targets = forced_recursive_rm_targets(s);
  if (std::any_of(rm_targets.begin(), rm_targets.end(), is_root_target)) return kRootDelete;
  if (std::any_of(rm_targets.begin(), rm_targets.end(), is_home_target)) return kHomeDelete;
  if (auto refused = powershell_and_windows_rules(s)) return refused;
  if (s.text.find("--no-preserve-root") != std::string_view::npos) return kNoPreserveRoot;
  if (writes_to_block_device(s)) return kDdDevice;
  if (formats_a_disk(s)) return kDiskFormat;
  if (has_fork_bomb(s.text)) return kForkBomb;
  if (pipes_download_into_interpreter(s.text)) return kDownloadIntoShell;
  if (reads_a_secret(s, cwd)) return kSecretRead;
  return std::nullopt;
}

}  // namespace

std::string program_name_of(std::string_view word) {
  // Quotes and operators are removed before the folder is cut off, and lower-casing comes before
  // the ".exe" test, so "C:\Tools\PWSH.EXE" in quotes becomes "pwsh". A word such as "&&", or one
  // ending in "/", gives an empty name.
  std::string_view name = strip_ends(trim_whitespace(word), "'\"();&|");
  if (const std::size_t cut = name.find_last_of("/\\"); cut != std::string_view::npos) name = name.substr(cut + 1);
  std::string out = ascii_lower(name);
  if (out.ends_with(".exe")) out.resize(out.size() - 4);
  return out;
}

// The first element is the trimmed command itself; a blank command gives an empty list.
std::vector<std::string> collect_command_segments(std::string_view command) {
  std::vector<std::string> out;
  collect_segments(command, 0, out);
  return out;
}

std::optional<std::string> check_shell_command(std::string_view command, const std::optional<std::string>& cwd) {
  // Declared outside the branch because command becomes a view of it and is used until the end.
  std::string decoded;
  if (!is_valid_utf8(command)) {
    decoded = utf8_lossy(command);
    command = decoded;
  }
  // Trimmed before the control test, so a final newline is not refused while one between two
  // commands is.
  const std::string_view line = trim_whitespace(command);
  if (line.empty()) return std::string(kEmpty);
  if (has_control_character(line)) return std::string(kControl);
  if (has_bidi_control(line)) return std::string(kBidi);
  for (const auto& segment : collect_command_segments(line))
    if (auto refused = check_segment(segment, cwd)) return std::string(*refused);
  // Nothing means that no rule matched in any segment.
  return std::nullopt;
}

}  // namespace torvanel::harness
