/*
 * Decides from the text of a path alone whether it may be read or written, and answers with a
 * refusal sentence or nothing. The read check tests the last component, lowered but otherwise as
 * given, against name patterns, and then the normalized whole path against protected folders. The
 * write check runs the read check first and then compares the start of the normalized path with
 * system folders. The tables are in lower case because they are compared with lowered text; an
 * entry with a capital letter would match nothing.
 */
#include "modules/snapshot/path_policy.hpp"

#include <array>

#include <fmt/format.h>

#include "core/text.hpp"

namespace torvanel::snapshot {

namespace {

// Looked for anywhere in a name, but a boundary must follow: "server.key.bak" matches,
// "talk.keynote" does not.
constexpr std::array<std::string_view, 8> kSecretTokens{".pem", ".key", ".p12",      ".pfx",
                                                        ".asc", ".gpg", ".keystore", ".jks"};
constexpr std::array<std::string_view, 4> kSshKeyNames{"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"};
// These must begin the name and end at a boundary: "credentials.json" matches, "my-credentials"
// does not.
constexpr std::array<std::string_view, 14> kSecretStems{"known_hosts",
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
                                                        "ai-permissions.json"};
constexpr std::array<std::string_view, 5> kSecretExtensions{"json", "yaml", "yml", "toml", "env"};
constexpr std::array<std::string_view, 3> kServiceAccountStems{"serviceaccount", "service-account", "service_account"};

// Matched at any depth as whole components, so each entry starts with "/" and has none at the end.
// The first hit in table order names the folder in the refusal: "/private/etc/hosts" is reported
// as "etc", since "/etc" stands before "/private/etc".
constexpr std::array<std::string_view, 25> kProtectedDirectories{"/.ssh",
                                                                 "/.gnupg",
                                                                 "/.aws",
                                                                 "/.azure",
                                                                 "/.kube",
                                                                 "/.docker",
                                                                 "/.config/gh",
                                                                 "/.config/git",
                                                                 "/.config/gcloud",
                                                                 "/.config/op",
                                                                 "/.git",
                                                                 "/.terraform.d",
                                                                 "/library/keychains",
                                                                 "/library/cookies",
                                                                 "/etc",
                                                                 "/private/etc",
                                                                 "/proc",
                                                                 "/sys",
                                                                 "/var/db",
                                                                 "/var/root",
                                                                 "/private/var/db",
                                                                 "/private/var/root",
                                                                 "/appdata/roaming/microsoft/credentials",
                                                                 "/appdata/local/microsoft/credentials",
                                                                 "/appdata/roaming/gcloud"};

// Matched only at the start of the path. The closing "/" keeps "/bin/" from catching "/binary/x";
// the refusal text leaves it off.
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

// The character starting at byte `at` of valid UTF-8 text.
char32_t char_at(std::string_view text, std::size_t at) {
  // The lead byte gives the sequence length and each later byte adds six bits: C2 A0 becomes (0x02
  // << 6) | 0x20, the no-break space U+00A0. A sequence cut short by the end of the text falls
  // through to the replacement character, so no byte beyond the end is read. `at` must be inside
  // the text and at the start of a character, as it is just after an ASCII token.
  const auto b = static_cast<unsigned char>(text[at]);
  auto cont = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + i]) & 0x3F); };
  if (b < 0x80) return b;
  if (b < 0xE0 && at + 1 < text.size()) return (static_cast<char32_t>(b & 0x1F) << 6) | cont(1);
  if (b < 0xF0 && at + 2 < text.size()) return (static_cast<char32_t>(b & 0x0F) << 12) | (cont(1) << 6) | cont(2);
  if (at + 3 < text.size()) return (static_cast<char32_t>(b & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
  return replacement_character;
}

// A name boundary: the end of the name, ".", ":" or white space.
bool boundary_at(std::string_view name, std::size_t at) {
  // Comes first because the tests below read name[at].
  if (at >= name.size()) return true;
  if (name[at] == '.' || name[at] == ':') return true;
  return is_unicode_whitespace(char_at(name, at));
}

bool stem_then_boundary(std::string_view name, std::string_view stem) {
  return name.starts_with(stem) && boundary_at(name, stem.size());
}

bool contains_token_then_boundary(std::string_view name, std::string_view token) {
  // The first occurrence may lack a boundary while a later one has it: in "a.keys.key" the first
  // ".key" is followed by "s", the second by the end of the name.
  for (std::size_t at = name.find(token); at != std::string_view::npos; at = name.find(token, at + 1))
    if (boundary_at(name, at + token.size())) return true;
  return false;
}

// Accepts "_" and "-" after the key name as well as the usual boundaries, so "id_rsa-old" and
// "id_rsa_backup" match while "id_rsax" does not.
bool ssh_key_name(std::string_view name, std::string_view key) {
  if (!name.starts_with(key)) return false;
  const std::size_t at = key.size();
  if (at >= name.size()) return true;
  const char c = name[at];
  return c == '.' || c == '_' || c == '-' || c == ':' || is_unicode_whitespace(char_at(name, at));
}

bool secret_file(std::string_view name) {
  if (!name.starts_with("secret")) return false;
  // "secret.yaml.bak" leaves "yaml.bak", where "yaml" is followed by a boundary, so it matches;
  // "secrets.txt" has no listed extension and does not.
  for (std::string_view head : {std::string_view("secrets."), std::string_view("secret.")}) {
    if (!name.starts_with(head)) continue;
    const std::string_view rest = name.substr(head.size());
    for (std::string_view ext : kSecretExtensions)
      if (rest.starts_with(ext) && boundary_at(rest, ext.size())) return true;
  }
  return false;
}

// Other text may stand between the stem and ".json": "service-account-prod.json" matches.
bool service_account_file(std::string_view name) {
  for (std::string_view stem : kServiceAccountStems)
    if (name.starts_with(stem) && contains_token_then_boundary(name.substr(stem.size()), ".json")) return true;
  return false;
}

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
  // Blanks and dots can alternate, so one pass of each is not enough: "name. ." loses the dot,
  // then the blank, then the other dot. The loop ends when neither kind is left at the end.
  while (!piece.empty()) {
    if (piece.back() == '.') {
      piece.remove_suffix(1);
      continue;
    }
    const std::string_view trimmed = trim_end_whitespace(piece);
    if (trimmed.size() == piece.size()) break;
    piece = trimmed;
  }
  return piece;
}

}  // namespace

// For example, "C:\Users\Me\.SSH\id:stream" becomes "/users/me/.ssh/id".
std::string normalize_policy_path(std::string_view path) {
  std::string text = utf8_lossy(path);
  for (char& c : text)
    if (c == '\\') c = '/';
  std::string_view rest = text;
  // The order matters here. The prefix is recognised only once backslashes have become "/", and
  // the drive letter has to go before the components are cut at ":", or "C:" would stay behind as
  // a component "c".
  if (rest.starts_with("//?/")) rest.remove_prefix(4);
  if (rest.size() >= 2 && ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z')) && rest[1] == ':')
    rest.remove_prefix(2);
  // Remembered now because the loop drops empty components, and the leading "/" with them.
  const bool absolute = rest.starts_with('/');

  std::string out;
  std::size_t at = 0;
  while (at <= rest.size()) {
    std::size_t end = rest.find('/', at);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view piece = rest.substr(at, end - at);
    // Cut before stripping, so that blanks and dots standing in front of the ":" are removed too.
    // Without a ":" the whole piece is kept.
    piece = piece.substr(0, piece.find(':'));
    piece = strip_trailing_blanks_and_dots(piece);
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

std::optional<std::string> check_path_readable(std::string_view path) {
  const std::string text = utf8_lossy(path);
  // The cast matters where char is signed: bytes of non-ASCII characters would be negative there
  // and count as control bytes.
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20) return std::string("Refused: path contains control bytes.");

  // The path is not normalized yet, so both kinds of separator have to be looked for.
  const std::size_t cut = text.find_last_of("/\\");
  const std::string_view name =
      cut == std::string::npos ? std::string_view(text) : std::string_view(text).substr(cut + 1);
  // Only the comparison uses the lowered name; the message quotes it in its own case.
  if (sensitive_name(ascii_lower(name))) return fmt::format("Refused: \"{}\" matches a sensitive-file pattern.", name);

  // The added "/" lets a protected folder match when it is itself the last component:
  // "/home/u/.ssh" contains "/.ssh/" only with it. The slashes on both sides also keep "/.git"
  // from matching ".github".
  const std::string normalized = normalize_policy_path(text) + "/";
  for (std::string_view dir : kProtectedDirectories)
    if (normalized.find(std::string(dir) + "/") != std::string::npos)
      return fmt::format("Refused: path is inside a protected directory ({}).", dir.substr(1));
  return std::nullopt;
}

std::optional<std::string> check_path_writable(std::string_view path) {
  if (auto refused = check_path_readable(path)) return refused;
  std::string normalized = normalize_policy_path(path);
  // The prefixes all start with "/", so a relative path is compared as if it began at the root:
  // "usr/bin/x" is tested as "/usr/bin/x".
  if (!normalized.starts_with('/')) normalized.insert(normalized.begin(), '/');
  const std::string with_slash = normalized + "/";
  // The second test matters for the folder itself: "/usr/bin" does not start with "/usr/bin/", but
  // does once the "/" is added.
  for (std::string_view prefix : kProtectedWritePrefixes)
    if (normalized.starts_with(prefix) || with_slash.starts_with(prefix))
      return fmt::format("Refused: writes under \"{}\" are not allowed.", prefix.substr(0, prefix.size() - 1));
  return std::nullopt;
}

}  // namespace torvanel::snapshot
