/*
 * Decides whether the agent may read, write or share a path, by sensitive file names, protected
 * folders and protected write prefixes. The text checks work on a normalized copy and return a
 * refusal, or nothing when the path passes. The workspace gates run such a check on the text as
 * given, resolve links through the deepest existing ancestor, then run it again on the resolved
 * path, which they return. The one shared state is the cached text of the global working folder,
 * kept under a mutex.
 */
#include "modules/security/path_policy.hpp"

#include <sys/stat.h>

#include <array>
#include <mutex>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "core/app_dirs.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "modules/workspace/commands.hpp"

namespace torvanel::harness {

namespace fs = std::filesystem;

namespace {

// ".tfvars": Terraform variable files (terraform.tfvars, prod.auto.tfvars) carry the
// provider credentials.
constexpr std::array<std::string_view, 9> kSecretTokens{".pem", ".key",      ".p12", ".pfx",   ".asc",
                                                        ".gpg", ".keystore", ".jks", ".tfvars"};
// Kept apart from the stems below because ssh_key_name also accepts "_" or "-" after the name.
constexpr std::array<std::string_view, 4> kSshKeyNames{"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"};
// After the sessions database: this program's own secrets (the control server's token, the
// dock's runner file), git's plain-text credential store, and the files tools keep
// credentials in as plain text (direnv, the MySQL client, Vault, Wrangler).
constexpr std::array<std::string_view, 21> kSecretStems{"known_hosts",
                                                        "authorized_keys",
                                                        "htpasswd",
                                                        ".netrc",
                                                        "_netrc",
                                                        "credentials",
                                                        ".pgpass",
                                                        ".npmrc",
                                                        ".pypirc",
                                                        "torvanel-sessions.db",
                                                        "torvanel-sessions.db-wal",
                                                        "torvanel-sessions.db-shm",
                                                        "torvanel-sessions.db-journal",
                                                        "ai-permissions.json",
                                                        "control-token",
                                                        "runner.json",
                                                        ".git-credentials",
                                                        ".envrc",
                                                        ".my.cnf",
                                                        ".vault-token",
                                                        ".dev.vars"};
// Written without a dot because secret_file has already consumed the one in "secret." or
// "secrets.".
constexpr std::array<std::string_view, 5> kSecretExtensions{"json", "yaml", "yml", "toml", "env"};
// These count only when ".json" follows somewhere later in the name.
constexpr std::array<std::string_view, 3> kServiceAccountStems{"serviceaccount", "service-account", "service_account"};

// Matched anywhere in the policy text, each with its trailing "/" so that only whole
// components match. The last three: this program's data and configuration folders (rules,
// journal, spills, tokens) and the Linux secret stores.
constexpr std::array<std::string_view, 28> kProtectedDirectories{"/.ssh/",
                                                                 "/.gnupg/",
                                                                 "/.aws/",
                                                                 "/.azure/",
                                                                 "/.kube/",
                                                                 "/.docker/",
                                                                 "/.config/gh/",
                                                                 "/.config/git/",
                                                                 "/.config/gcloud/",
                                                                 "/.config/op/",
                                                                 "/.git/",
                                                                 "/.terraform.d/",
                                                                 "/library/keychains/",
                                                                 "/library/cookies/",
                                                                 "/etc/",
                                                                 "/private/etc/",
                                                                 "/proc/",
                                                                 "/sys/",
                                                                 "/var/db/",
                                                                 "/var/root/",
                                                                 "/private/var/db/",
                                                                 "/private/var/root/",
                                                                 "/appdata/roaming/microsoft/credentials/",
                                                                 "/appdata/local/microsoft/credentials/",
                                                                 "/appdata/roaming/gcloud/",
                                                                 "/app.torvanel/",
                                                                 "/.local/share/keyrings/",
                                                                 "/.password-store/"};

// Matched at the start of the path only, unlike the folders above. Entries must be lower case with
// "/" at both ends, since they are compared with normalized text.
constexpr std::array<std::string_view, 19> kProtectedWritePrefixes{"/etc/",
                                                                   "/var/db/",
                                                                   "/var/root/",
                                                                   "/system/",
                                                                   "/library/keychains/",
                                                                   "/library/launchagents/",
                                                                   "/library/launchdaemons/",
                                                                   "/private/etc/",
                                                                   "/private/var/db/",
                                                                   "/usr/bin/",
                                                                   "/usr/sbin/",
                                                                   "/usr/local/bin/",
                                                                   "/bin/",
                                                                   "/sbin/",
                                                                   "/boot/",
                                                                   "/windows/",
                                                                   "/program files/",
                                                                   "/program files (x86)/",
                                                                   "/programdata/"};

// ".env" matches ".env" and ".env.local" but not ".envrc", where "r" follows the stem; that is why
// ".envrc" has its own entry in kSecretStems.
bool stem_then_boundary(std::string_view name, std::string_view stem) {
  return name.starts_with(stem) && name_boundary_at(name, stem.size());
}

bool contains_token_then_boundary(std::string_view name, std::string_view token) {
  // A first hit without a boundary does not settle it. In "my.keys.key" the ".key" at 2 is
  // followed by "s", so the search goes on and finds the one at 7, which ends the name.
  for (std::size_t at = name.find(token); at != std::string_view::npos; at = name.find(token, at + 1))
    if (name_boundary_at(name, at + token.size())) return true;
  return false;
}

// "id_rsa", "id_rsa_work", "id_ed25519-old" and "id_rsa.pub" match; "id_rsafoo" does not.
bool ssh_key_name(std::string_view name, std::string_view key) {
  if (!name.starts_with(key)) return false;
  const std::size_t at = key.size();
  if (at >= name.size()) return true;
  const char c = name[at];
  return c == '_' || c == '-' || name_boundary_at(name, at);
}

bool secret_file(std::string_view name) {
  if (!name.starts_with("secret")) return false;
  for (std::string_view head : {std::string_view("secrets."), std::string_view("secret.")}) {
    if (!name.starts_with(head)) continue;
    const std::string_view rest = name.substr(head.size());
    // The extension has to come directly after the head and end at a boundary: "secrets.yaml.bak"
    // leaves "yaml.bak" and matches, while "secrets.jsonl" leaves "jsonl" and does not.
    for (std::string_view ext : kSecretExtensions)
      if (rest.starts_with(ext) && name_boundary_at(rest, ext.size())) return true;
  }
  return false;
}

bool service_account_file(std::string_view name) {
  // "service-account-prod.json" leaves "-prod.json" after the stem, and ".json" ends the name
  // there, so it matches.
  for (std::string_view stem : kServiceAccountStems)
    if (name.starts_with(stem) && contains_token_then_boundary(name.substr(stem.size()), ".json")) return true;
  return false;
}

// Expects a name already lowered, since the tables are lower case and the comparisons are exact.
bool sensitive_name(std::string_view lowered) {
  if (stem_then_boundary(lowered, ".env")) return true;
  for (std::string_view token : kSecretTokens)
    if (contains_token_then_boundary(lowered, token)) return true;
  for (std::string_view key : kSshKeyNames)
    if (ssh_key_name(lowered, key)) return true;
  for (std::string_view stem : kSecretStems)
    if (stem_then_boundary(lowered, stem)) return true;
  return secret_file(lowered) || service_account_file(lowered);
}

// Trailing white space and dots, as many as there are.
std::string_view strip_trailing_blanks_and_dots(std::string_view piece) {
  while (!piece.empty()) {
    if (piece.back() == '.') {
      piece.remove_suffix(1);
      continue;
    }
    const std::string_view trimmed = trim_end_whitespace(piece);
    // Nothing was trimmed and the last character is no dot, so the piece is finished; without this
    // exit the loop would never end. Dots and blanks may alternate: "x. ." shrinks to "x. ", "x."
    // and then "x".
    if (trimmed.size() == piece.size()) break;
    piece = trimmed;
  }
  return piece;
}

}  // namespace

// The end of the name, a dot, a colon or white space ends a match, so "id_rsa:stream" and "id_rsa
// " are treated like "id_rsa". An index past the end is allowed and counts as the end.
bool name_boundary_at(std::string_view name, std::size_t at) {
  if (at >= name.size()) return true;
  if (name[at] == '.' || name[at] == ':') return true;
  return whitespace_length_at(name, at) > 0;
}

// The result is a view into path, so the caller has to keep that text alive while using it.
std::string_view policy_file_name(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Brings differently written paths to one form for comparison; the result is not meant for opening
// files. "C:\Users\Me\.SSH. \id_rsa::$DATA" becomes "/users/me/.ssh/id_rsa": separators turned,
// drive removed, stream suffix and trailing blanks and dots cut, letters lowered. A relative path
// stays relative.
std::string normalize_policy_path(std::string_view path) {
  std::string text = utf8_lossy(path);
  for (char& c : text)
    if (c == '\\') c = '/';
  std::string_view rest = text;
  // This prefix goes first because a drive letter may follow it: "//?/C:/x" becomes "C:/x" and
  // then "/x".
  if (rest.starts_with("//?/")) rest.remove_prefix(4);
  if (rest.size() >= 2 && ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z')) && rest[1] == ':')
    rest.remove_prefix(2);
  const bool absolute = rest.starts_with('/');

  std::string out;
  std::size_t at = 0;
  // The last piece ends at rest.size(), and at then becomes one more than that, which stops the
  // loop. Empty pieces are skipped below, so repeated slashes collapse into one.
  while (at <= rest.size()) {
    std::size_t end = rest.find('/', at);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view piece = rest.substr(at, end - at);
    // The cut at the colon comes before the stripping, so that blanks and dots in front of the
    // colon become trailing ones and go as well.
    piece = piece.substr(0, piece.find(':'));
    piece = strip_trailing_blanks_and_dots(piece);
    // A ".." piece has been stripped to nothing and is dropped rather than stepping back:
    // "/home/u/.ssh/../x" becomes "/home/u/.ssh/x" and still meets the "/.ssh/" rule.
    if (!piece.empty()) {
      if (!out.empty()) out += '/';
      out += piece;
    }
    at = end + 1;
  }
  if (absolute) out.insert(out.begin(), '/');
  out = ascii_lower(out);
  if (out.size() > 1 && out.ends_with('/')) out.pop_back();
  return out;
}

// Gives the canonical, normalized path of the global working folder, or "" while it cannot be
// resolved. The cache is keyed by the data folder's text, so a changed data folder causes a new
// lookup. The copy returned is made while the lock is held.
std::string global_working_folder_policy_text() {
  static std::mutex mutex;
  static std::string data_text, canonical_text;
  const std::string data = path_to_slash_string(app_dirs::data_dir());
  std::lock_guard lock(mutex);
  if (data != data_text || canonical_text.empty()) {
    std::error_code ec;
    const fs::path folder = app_dirs::data_dir() / std::string(workspace::kAskTorvanelFolder);
    const fs::path canonical = fs::canonical(folder, ec);
    data_text = data;
    // Until the folder exists nothing is exempt; it is asked again on the next check.
    canonical_text = ec ? std::string() : normalize_policy_path(path_to_slash_string(canonical));
  }
  return canonical_text;
}

namespace {

// The global chat works in its own folder inside the data folder; only that folder and what
// lies below it are lifted out of the data folder's protection. The text must name it
// directly (no ".." component), so a path that merely passes through it stays protected;
// the gates judge the resolved place again, so a link out of the folder stays refused too.
bool inside_global_working_folder(std::string_view raw, const std::string& normalized_with_slash) {
  // Any component of only dots and blanks with two dots or more may climb out.
  std::size_t dots = 0;
  bool only_dots = true;
  // Running one step past the end treats the end as a separator, so a final ".." is judged like
  // one in the middle.
  for (std::size_t i = 0; i <= raw.size(); ++i) {
    const char c = i < raw.size() ? raw[i] : '/';
    if (c == '/' || c == '\\') {
      // This reads the raw text because normalizing has already dropped such components. ".. " has
      // two dots and only a blank besides, so it is refused the exemption; "a..b" contains other
      // characters and passes.
      if (only_dots && dots >= 2) return false;
      dots = 0;
      only_dots = true;
    } else if (c == '.') {
      ++dots;
    } else if (c != ' ' && c != '\t') {
      only_dots = false;
    }
  }
  const std::string folder = global_working_folder_policy_text();
  // The "/" after the folder keeps out a neighbour whose name merely begins the same. The folder
  // itself still qualifies, since the caller's text ends in "/".
  return !folder.empty() && normalized_with_slash.starts_with(folder + "/");
}

}  // namespace

// Refuses control bytes first, then sensitive names, then protected folders. The name test lowers
// the last component but the message quotes it as written.
std::optional<std::string> check_path_readable(std::string_view path) {
  const std::string text = utf8_lossy(path);
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20) return std::string("Refused: path contains control bytes.");

  const std::string_view name = policy_file_name(text);
  if (sensitive_name(ascii_lower(name))) return fmt::format("Refused: \"{}\" matches a sensitive-file pattern.", name);

  // The added "/" lets a protected folder match itself: "/home/u/.ssh" becomes "/home/u/.ssh/",
  // which contains "/.ssh/".
  const std::string normalized = normalize_policy_path(text) + "/";
  for (std::string_view dir : kProtectedDirectories)
    if (normalized.find(dir) != std::string::npos) {
      // Only this one rule is lifted. The loop goes on, so a ".git" folder inside the working
      // folder is still refused.
      if (dir == "/app.torvanel/" && inside_global_working_folder(text, normalized)) continue;
      // The outer slashes are left out of the message: "/.ssh/" is six characters, and the four
      // from index 1 give ".ssh".
      return fmt::format("Refused: path is inside a protected directory ({}).", dir.substr(1, dir.size() - 2));
    }
  return std::nullopt;
}

// The text is judged before the file system is asked about it, then the link target is judged by
// the same rules, so a harmless name that links to a key file is refused.
std::optional<std::string> check_path_readable_resolved(std::string_view path) {
  if (auto refused = check_path_readable(path)) return refused;
  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(std::string(path)), ec);
  // Without a canonical path, for example when the file does not exist, the first verdict stands.
  if (ec) return std::nullopt;
  return check_path_readable(path_to_slash_string(canonical));
}

std::optional<std::string> check_path_writable(std::string_view path) {
  // Whatever may not be read may not be written either; the prefixes below only add to that.
  if (auto refused = check_path_readable(path)) return refused;
  std::string normalized = normalize_policy_path(path);
  // A relative path is judged as if it began at the root, because every prefix starts with "/":
  // "usr/bin/x" is compared as "/usr/bin/x".
  if (!normalized.starts_with('/')) normalized.insert(normalized.begin(), '/');
  // Needed for the folder itself: "/usr/bin" lacks the last "/" of its prefix, "/usr/bin/" has it.
  const std::string with_slash = normalized + "/";
  for (std::string_view prefix : kProtectedWritePrefixes)
    if (normalized.starts_with(prefix) || with_slash.starts_with(prefix))
      return fmt::format("Refused: writes under \"{}\" are not allowed.", prefix.substr(0, prefix.size() - 1));
  return std::nullopt;
}

namespace {

// lstat looks at the link and not its target, so a dangling link counts as existing. It then goes
// to canonicalisation instead of being taken for a name yet to be created.
bool exists_without_following(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The path as the containment test compares it: its text, trailing "/" removed (a lone "/"
// stays). No case folding: POSIX names are case-sensitive.
std::string_view root_compare_key(std::string_view text) {
  while (text.size() >= 2 && text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// Callers should go on with the returned text, since that is the path the second check judged.
// That check is what catches a link leading from a permitted name to a refused place.
template <class Check>
GatePath gate_in_workspace(std::string_view path, workspace::WorkspaceRegistry* registry, Check check) {
  if (auto refused = check(path)) return fail(std::move(*refused));
  const fs::path resolved = TRY(resolve_in_workspace_registry(fs::path(std::string(path)), registry));
  std::string text = path_to_slash_string(resolved);
  if (auto refused = check(text)) return fail(std::move(*refused));
  return text;
}

}  // namespace

// Resolves a path whose last parts may not exist yet, as for a new file. With "/ws/a" existing,
// "/ws/a/new/b.txt" is canonicalised up to "/ws/a" and "new/b.txt" is appended unchanged. A null
// registry selects the uncached canonicalisation.
Result<fs::path> resolve_in_workspace_registry(const fs::path& path, workspace::WorkspaceRegistry* registry) {
  const auto parts = path_components(path.native());
  std::size_t existing = parts.size();
  std::string ancestor;
  // Tries the longest prefix first, so existing ends as the number of leading components that are
  // present on disk.
  for (; existing > 0; --existing) {
    ancestor = join_path_components(std::span(parts).first(existing));
    if (exists_without_following(ancestor)) break;
  }
  if (existing == 0) return fail(std::string(kNoExistingAncestor));
  // A ".." behind a missing component cannot be resolved on disk, and appending it would let the
  // result climb out of the ancestor: "/ws/new/../../etc" fails when "new" is missing. A ".."
  // within the existing part is left to canonicalisation.
  for (std::size_t i = existing; i < parts.size(); ++i)
    if (parts[i] == "..") return fail(std::string(kTraversalBeyondExisting));
  fs::path resolved =
      TRY(registry ? workspace::canonicalize_cached(*registry, ancestor) : workspace::canonicalize_path(ancestor));
  for (std::size_t i = existing; i < parts.size(); ++i) resolved /= std::string(parts[i]);
  return resolved;
}

// Compares text only, so both paths should be resolved beforehand. "/a/b/c" and "/a/b" lie within
// "/a/b"; "/a/bc" does not, because the character at index 4 is "c" and not "/".
bool path_within_root(const fs::path& target, const fs::path& root) {
  const std::string target_text = path_to_slash_string(target);
  const std::string root_text = path_to_slash_string(root);
  const std::string_view t = root_compare_key(target_text);
  const std::string_view r = root_compare_key(root_text);
  if (t == r) return true;
  // The root needs its own case: its key already ends in "/", so the last test would look for a
  // second slash at index 1 and reject "/a".
  if (r == "/") return t.starts_with('/');
  return t.size() > r.size() && t.starts_with(r) && t[r.size()] == '/';
}

GatePath check_readable_in_workspace(std::string_view path, workspace::WorkspaceRegistry* registry) {
  return gate_in_workspace(path, registry, [](std::string_view p) { return check_path_readable(p); });
}

// The target need not exist; its missing tail is kept and judged as part of the resolved path.
GatePath check_writable_in_workspace(std::string_view path, workspace::WorkspaceRegistry* registry) {
  return gate_in_workspace(path, registry, [](std::string_view p) { return check_path_writable(p); });
}

// Stricter than the gates above: the canonical path must also lie in what the registry holds. A
// path that cannot be canonicalised gets the same refusal as one outside, with the path as the
// caller gave it. The canonical text is then checked again, so a link inside a workspace cannot
// expose a protected file.
std::optional<std::string> check_path_shareable(std::string_view path, const workspace::WorkspaceRegistry& registry) {
  if (auto refused = check_path_readable(path)) return refused;
  auto canonical = workspace::canonicalize_path(fs::path(std::string(path)));
  if (!canonical || !workspace::registry_contains_path(registry, *canonical))
    return std::string(kOutsideAuthorizedWorkspace) + std::string(path);
  return check_path_readable(path_to_slash_string(*canonical));
}

}  // namespace torvanel::harness
