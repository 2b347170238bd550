#include "modules/harness/redact/redact.hpp"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/text.hpp"

namespace torvanel::harness {

namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';
constexpr std::string_view kPemBegin = "-----BEGIN ";

// Key names whose values are secrets, compared with the normalised key (or its last
// '_'-separated part).
constexpr std::array<std::string_view, 16> kSensitiveKeys = {
    "secret",        "password",           "passwd",        "pwd",           "token",        "api_key",    "apikey",
    "access_key",    "private_key",        "client_secret", "refresh_token", "access_token", "session_id", "webhook",
    "authorization", "proxy_authorization"};

// Any name ending in one of these is a secret's name ("MYTOKEN", "PGPASSWORD").
constexpr std::array<std::string_view, 4> kSecretEndings = {"token", "secret", "password", "passwd"};

// Values and type names that a name ending like a secret's is often given in code, and that
// are never a secret themselves.
constexpr std::array<std::string_view, 16> kPlainWords = {"null",   "undefined", "none", "nil",    "true", "false",
                                                          "string", "number",    "str",  "int",    "bool", "boolean",
                                                          "bytes",  "object",    "any",  "unknown"};

// The words that make a "...key" name a credential's.
constexpr std::array<std::string_view, 14> kCredentialWords = {"api",  "access",  "secret",     "private", "client",
                                                               "auth", "signing", "encryption", "master",  "ssh",
                                                               "app",  "account", "service",    "license"};

// Words that mark an environment variable as a secret (command output only).
constexpr std::array<std::string_view, 6> kEnvSecretWords = {"KEY", "SECRET", "TOKEN", "PASS", "AUTH", "CREDENTIAL"};

// Query or fragment parameters that carry credentials.
constexpr std::array<std::string_view, 8> kUrlParamMarkers = {
    "token=", "key=", "secret=", "code=", "state=", "password=", "sig=", "signature="};

// Whether lowered query or fragment text holds one of kUrlParamMarkers. Each marker ends in '=',
// so only the text before each '=' is compared, not every marker at every position.
bool has_url_param_marker(std::string_view lowered) {
  for (std::size_t eq = lowered.find('='); eq != std::string_view::npos; eq = lowered.find('=', eq + 1)) {
    const std::string_view upto = lowered.substr(0, eq + 1);
    for (const std::string_view marker : kUrlParamMarkers)
      if (upto.ends_with(marker)) return true;
  }
  return false;
}

static_assert(std::all_of(kUrlParamMarkers.begin(), kUrlParamMarkers.end(),
                          [](std::string_view marker) { return marker.ends_with('='); }));

// Incoming-webhook addresses: the whole path is the credential.
constexpr std::array<std::string_view, 3> kWebhookMarkers = {"hooks.slack.com", "discord.com/api/webhooks",
                                                             "discordapp.com/api/webhooks"};

static_assert(std::all_of(kWebhookMarkers.begin(), kWebhookMarkers.end(),
                          [](std::string_view marker) { return marker.find("hook") != std::string_view::npos; }));

struct VendorPrefix {
  std::string_view prefix;
  std::size_t min_token_chars;
};

// Tested in this order: the longer OpenAI prefixes come before the general one.
constexpr std::array<VendorPrefix, 16> kVendorPrefixes = {{
    {"sk-ant-", 16},   // Anthropic
    {"sk-proj-", 16},  // OpenAI project keys
    {"sk-", 16},       // OpenAI
    {"ghp_", 12},
    {"gho_", 12},
    {"ghu_", 12},
    {"ghs_", 12},
    {"ghr_", 12},         // GitHub
    {"github_pat_", 12},  // GitHub fine-grained
    {"AIza", 20},         // Google API keys
    {"xoxb-", 12},
    {"xoxp-", 12},
    {"xoxa-", 12},
    {"xoxr-", 12},     // Slack
    {"sk_live_", 12},  // Stripe secret
    {"rk_live_", 12},  // Stripe restricted
}};

// AWS access key ids: the prefix and 16 capital letters or digits.
constexpr std::array<std::string_view, 2> kAwsPrefixes = {"AKIA", "ASIA"};
constexpr std::size_t kAwsKeyLength = 20;

// Plain loops over small sets: find() and find_first_of() call into the library for each
// character of every token examined, which cost more than the rules they serve.
bool is_one_of(char c, std::string_view chars) {
  for (const char x : chars)
    if (c == x) return true;
  return false;
}

std::size_t find_any(std::string_view text, std::string_view chars, std::size_t from = 0) {
  for (std::size_t i = from; i < text.size(); ++i)
    if (is_one_of(text[i], chars)) return i;
  return std::string_view::npos;
}

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool all_token_chars(std::string_view s) { return std::all_of(s.begin(), s.end(), is_token_char); }

bool is_leading_affix(char c) { return c == '"' || c == '\'' || c == '(' || c == '[' || c == '`'; }

bool is_trailing_affix(char c) {
  return c == '"' || c == '\'' || c == ')' || c == ',' || c == ';' || c == ']' || c == '`';
}

bool contains_any(std::string_view text, std::span<const std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

// A core that already reads "[REDACTED]" (with the brackets taken as affixes) stays as it is,
// so text redacted twice (a provider error built from a redacted body) reads the same.
bool is_already_redacted(std::string_view prefix, std::string_view core, std::string_view suffix) {
  return core == kRedacted.substr(1, kRedacted.size() - 2) && prefix.ends_with('[') && suffix.starts_with(']');
}

std::string with_redacted_core(const TokenParts& parts) {
  if (is_already_redacted(parts.prefix, parts.core, parts.suffix))
    return std::string(parts.prefix) + std::string(parts.core) + std::string(parts.suffix);
  std::string out;
  out.reserve(parts.prefix.size() + kRedacted.size() + parts.suffix.size());
  out.append(parts.prefix).append(kRedacted).append(parts.suffix);
  return out;
}

// The changed address, or nullopt when the address rules leave it alone (or it is no http(s)
// address).
std::optional<std::string> redact_web_address(std::string_view core) {
  // Only http and https addresses are read: anything else is ruled out by its first letters.
  if (core.size() < 7 || !ascii_iequals(core.substr(0, 4), "http")) return std::nullopt;
  auto scheme_end = core.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view scheme = core.substr(0, scheme_end);
  if (!ascii_iequals(scheme, "http") && !ascii_iequals(scheme, "https")) return std::nullopt;
  std::size_t after = scheme_end + 3;
  std::size_t authority_end = find_any(core, "/?#", after);
  if (authority_end == std::string_view::npos) authority_end = core.size();
  std::string_view authority = core.substr(after, authority_end - after);
  std::string_view rest = core.substr(authority_end);

  // One lowered copy serves both marker searches; the parameters are its tail.
  const std::string lowered = ascii_lower(core);
  const auto head = [&] {
    std::string out(scheme);
    out += "://";
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
      out.append(kRedacted).append(1, '@').append(authority.substr(at + 1));
    else out.append(authority);
    return out;
  };
  const bool changed = authority.find('@') != std::string_view::npos;
  // Every webhook marker holds "hook", which most addresses do not.
  if (lowered.find("hook") != std::string::npos && contains_any(lowered, kWebhookMarkers))
    return head() + "/" + std::string(kRedacted);
  if (auto q = find_any(rest, "?#"); q != std::string_view::npos) {
    if (has_url_param_marker(std::string_view(lowered).substr(authority_end + q)))
      return head() + std::string(rest.substr(0, q)) + "?" + std::string(kRedacted);
  }
  if (changed) return head() + std::string(rest);
  return std::nullopt;
}

std::string_view strip_ends(std::string_view s, std::string_view chars) {
  while (!s.empty() && is_one_of(s.front(), chars)) s.remove_prefix(1);
  while (!s.empty() && is_one_of(s.back(), chars)) s.remove_suffix(1);
  return s;
}

std::string normalise_key(std::string_view key) {
  std::string out = ascii_lower(strip_ends(key, "\"'`"));
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

// ends_with with its last character compared first: keys are checked against every name in
// the tables, and most differ there.
bool ends_with_word(std::string_view text, std::string_view word) {
  return !word.empty() && text.size() >= word.size() && text.back() == word.back() && text.ends_with(word);
}

bool is_upper_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_word_char(char c) { return is_token_char(c) && c != '-'; }

// How a key names a secret: one of the sensitive names (alone or as the last '_'-separated
// part), or a name that merely ends like one. The second kind is common in source code too
// (`cancelToken: source.token`), so its values count only when they read as literals.
enum class SecretName { None, Listed, Ending };

// "...KEY" as a secret's name: a credential word before "key" ("apiKey", "signing_key"), or,
// written as one token with its value, a name in capitals ("SSHKEY=...", as environments
// print them); not a code name such as "sortKey", "monkey" or `const CACHE_KEY = "..."`.
bool ends_with_credential_key(std::string_view bare, const std::string& normalised, bool glued) {
  constexpr std::size_t kWord = 3;
  if (normalised.size() <= kWord || !normalised.ends_with("key")) return false;
  if (glued &&
      std::all_of(bare.begin(), bare.end(), [](char c) { return is_upper_or_digit(c) || c == '_' || c == '-'; }))
    return true;
  std::string_view before = std::string_view(normalised).substr(0, normalised.size() - kWord);
  if (before.ends_with('_') || before.ends_with('.')) before.remove_suffix(1);
  return std::any_of(kCredentialWords.begin(), kCredentialWords.end(),
                     [&](std::string_view word) { return ends_with_word(before, word); });
}

// `glued`: the name is written together with its separator ("NAME=value", "name:").
SecretName secret_name(std::string_view key, bool glued = true) {
  // Every name and ending below ends in one of these pairs of letters ("secret", "password",
  // "passwd", "token", "key", "session_id", "webhook", "authorization"); most keys are ruled
  // out by their last two.
  const std::string_view bare = strip_ends(key, "\"'`");
  if (bare.size() < 3) return SecretName::None;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const char last = lower(bare.back()), before_last = lower(bare[bare.size() - 2]);
  constexpr std::array<std::string_view, 8> kLastPairs = {"et", "rd", "wd", "en", "ey", "id", "ok", "on"};
  if (std::none_of(kLastPairs.begin(), kLastPairs.end(),
                   [&](std::string_view pair) { return pair[0] == before_last && pair[1] == last; }))
    return SecretName::None;
  const std::string normalised = normalise_key(key);
  const bool listed = std::any_of(kSensitiveKeys.begin(), kSensitiveKeys.end(), [&](std::string_view name) {
    if (normalised == name) return true;
    return normalised.size() > name.size() && ends_with_word(normalised, name) &&
           normalised[normalised.size() - name.size() - 1] == '_';
  });
  if (listed) return SecretName::Listed;
  const bool ending = std::any_of(kSecretEndings.begin(), kSecretEndings.end(),
                                  [&](std::string_view word) { return ends_with_word(normalised, word); }) ||
                      ends_with_credential_key(bare, normalised, glued);
  return ending && std::all_of(bare.begin(), bare.end(), [](char c) { return is_token_char(c) || c == '.'; })
             ? SecretName::Ending
             : SecretName::None;
}

bool is_secret_name(std::string_view key, bool glued = true) { return secret_name(key, glued) != SecretName::None; }

// A value written as a literal ("hunter2", 'x y', s3cr3t;), not code: no calls, brackets,
// interpolation or member chains (`getToken()`, `{}`, `${X}`, `this.token`).
bool looks_like_literal(std::string_view value) {
  while (!value.empty() && (value.back() == ',' || value.back() == ';')) value.remove_suffix(1);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  if (value.empty() || find_any(value, "(){}[]<>$`\"'=") != std::string_view::npos) return false;
  if (std::any_of(kPlainWords.begin(), kPlainWords.end(), [&](std::string_view w) { return ascii_iequals(value, w); }))
    return false;
  const bool chain = value.find('.') != std::string_view::npos &&
                     std::all_of(value.begin(), value.end(), [](char c) { return is_word_char(c) || c == '.'; }) &&
                     !(value.front() >= '0' && value.front() <= '9');
  return !chain;
}

bool is_env_secret_name(std::string_view key) {
  std::string_view name = strip_ends(key, "\"'");
  if (name.find('_') == std::string_view::npos) return false;
  bool shaped = std::all_of(name.begin(), name.end(),
                            [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
  return shaped && contains_any(name, kEnvSecretWords);
}

// A request path ("/v1/items?api_key=x", as a request line or a log shows it) with a
// credential among its query or fragment parameters: the parameters go, as for an address.
std::optional<std::string> redact_request_path(std::string_view core) {
  if (!core.starts_with('/')) return std::nullopt;
  const auto q = find_any(core, "?#");
  if (q == std::string_view::npos || !has_url_param_marker(ascii_lower(core.substr(q)))) return std::nullopt;
  return std::string(core.substr(0, q)) + "?" + std::string(kRedacted);
}

bool is_blank(char c) { return c == '\t' || c == '\f' || c == '\r' || c == ' '; }

// The last token of a line so far (the text before the current token).
std::string_view last_token(std::string_view before) {
  std::size_t end = before.size();
  while (end > 0 && is_blank(before[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !is_blank(before[start - 1])) --start;
  return before.substr(start, end - start);
}

// The clients of the MySQL family take their password glued to "-p" ("mysql -uroot -pSECRET").
bool names_password_client(std::string_view token) {
  std::string_view core = split_token_affixes(token).core;
  if (const auto slash = core.rfind('/'); slash != std::string_view::npos) core.remove_prefix(slash + 1);
  if (!core.starts_with("mysql") && !core.starts_with("mariadb")) return false;
  return std::all_of(core.begin(), core.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

// Whether the command the line so far ends in (back to a ";", "|" or "&") names such a client.
bool follows_password_client(std::string_view before) {
  while (!before.empty()) {
    const std::string_view token = last_token(before);
    if (token.empty() || token.ends_with(';') || token.ends_with('|') || token.ends_with('&')) return false;
    if (names_password_client(token)) return true;
    before.remove_suffix(before.size() - static_cast<std::size_t>(token.data() - before.data()));
  }
  return false;
}

// Where the string that opens at `from` (just after its quote) ends: its closing quote, or
// npos when it runs past the end.
std::size_t closing_quote(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\\') ++i;
    else if (text[i] == '"') return i;
  }
  return std::string_view::npos;
}

// Compact JSON ("{"user":"u","password":"x"}") as one token: members with a quoted name and
// a colon, more than one of them or inside braces.
bool is_compact_json(std::string_view core) {
  if (core.find("\":") == std::string_view::npos) return false;
  return core.front() == '{' || core.front() == '[' || core.find(",\"") != std::string_view::npos;
}

// Carries the flags of a line scan from one token to the next.
struct LineScan {
  LineScan(RedactMode mode, std::string& out) : mode(mode), out(out) {}

  RedactMode mode;
  bool expect_value = false;    // the last token was a secret key with nothing after its separator
  bool redact_next = false;     // the last token was an authorisation scheme word
  bool json_value = false;      // with expect_value: the key was a JSON member's name
  bool expect_literal = false;  // with expect_value: only a literal value is a secret
  bool json_open = false;       // a secret JSON string runs on into the next token
  std::string_view before;      // the line up to this token
  std::string& out;

  void new_line() { expect_value = redact_next = json_value = json_open = expect_literal = false; }
  // Whether the next token is read in the light of this one.
  bool carries_over() const { return expect_value || redact_next || json_open; }

  void token(std::string_view token) {
    if (json_open) return json_continued(token);
    if (redact_next) {
      redact_next = false;
      out += with_redacted_core(split_token_affixes(token));
      return;
    }
    if (expect_value) {
      if (ascii_iequals(token, "bearer") || ascii_iequals(token, "basic")) {
        expect_value = json_value = expect_literal = false;
        redact_next = true;
        out += token;
      } else if (token == "=" || token == ":") {
        out += token;
      } else if (json_value && token.starts_with('"')) {
        expect_value = json_value = expect_literal = false;
        json_string(token, 0);
      } else if (expect_literal && !looks_like_literal(token)) {
        expect_value = json_value = expect_literal = false;
        return token_alone(token);  // code after a name that only ends like a secret's
      } else {
        expect_value = json_value = expect_literal = false;
        out += with_redacted_core(split_token_affixes(token));
      }
      return;
    }
    token_alone(token);
  }

  // A token read without a key before it.
  void token_alone(std::string_view token) {
    if (token.size() > 2 && token.starts_with("-p") && follows_password_client(before)) {
      out += "-p";
      out += token.substr(2) == kRedacted ? token.substr(2) : kRedacted;
      return;
    }
    TokenParts parts = split_token_affixes(token);
    if (ascii_iequals(parts.core, "bearer")) {
      redact_next = true;
      out += token;
      return;
    }
    if (looks_like_vendor_token(parts.core) || looks_like_jwt(parts.core)) {
      out += with_redacted_core(parts);
      return;
    }
    auto address = redact_web_address(parts.core);
    if (!address) address = redact_request_path(parts.core);
    if (address) {
      // An address already ending in "/[REDACTED]" has its last bracket among the affixes.
      bool unchanged = parts.suffix.starts_with(']') && *address == std::string(parts.core) + "]";
      if (unchanged) out += token;
      else out.append(parts.prefix).append(*address).append(parts.suffix);
      return;
    }
    if (!parts.core.empty() && is_compact_json(parts.core) && json_members(token)) return;
    key_and_value(token, parts);
  }

  void key_and_value(std::string_view token, const TokenParts& parts) {
    std::string_view core = parts.core;
    // A plain loop: find_first_of looks each character up in the set with a library call.
    auto at = std::find_if(core.begin(), core.end(), [](char c) { return c == '=' || c == ':'; });
    auto sep = at == core.end() ? std::string_view::npos : static_cast<std::size_t>(at - core.begin());
    if (sep == std::string_view::npos || (core[sep] == ':' && core.substr(sep + 1).starts_with("//"))) {
      out += token;
      return;
    }
    std::string_view key = core.substr(0, sep);
    std::string_view value = core.substr(sep + 1);
    TokenParts value_parts = split_token_affixes(value);
    // "name = value": the separator stands alone (or starts the value) after a bare name.
    // "name = value": the separator stands alone (or starts the value) after a bare name.
    const std::string_view previous = sep == 0 ? last_token(before) : std::string_view{};
    const bool spaced = !previous.empty() && !value.starts_with('=') && !value.starts_with(':') &&
                        find_any(previous, "=:") == std::string_view::npos && is_secret_name(previous, false);
    const SecretName name = secret_name(key);
    // Names that only end like a secret's, and the spaced form, take literal values only.
    const bool literal_only = spaced || name == SecretName::Ending;
    const bool shaped = looks_like_vendor_token(value_parts.core) || looks_like_jwt(value_parts.core) ||
                        (mode == RedactMode::CommandOutput && is_env_secret_name(key));
    bool secret =
        shaped || name == SecretName::Listed || (literal_only && (value.empty() || looks_like_literal(value)));
    if (!secret) {
      out += token;
    } else if (value.empty()) {
      out += token;
      expect_value = true;
      expect_literal = literal_only && !shaped && name != SecretName::Listed;
    } else if (ascii_iequals(value, "bearer")) {
      out += token;
      redact_next = true;
    } else if (is_already_redacted(value_parts.prefix, value_parts.core,
                                   value_parts.suffix.empty() ? parts.suffix : value_parts.suffix)) {
      out += token;
    } else {
      out.append(parts.prefix).append(key).append(1, core[sep]).append(value_parts.prefix).append(kRedacted);
      out.append(value_parts.suffix).append(parts.suffix);
    }
  }

  // Each member of a compact JSON token whose name is a secret's, or whose string value is
  // shaped like a token, keeps its name, quotes and punctuation and loses its value. False when
  // the token held no secret member, for the other rules to read it.
  bool json_members(std::string_view token) {
    std::string redacted;
    std::size_t copied = 0, i = 0;
    bool found = false;
    auto replace = [&](std::size_t from, std::size_t to) {
      found = true;
      const std::string_view value = token.substr(from, to - from);
      if (value.empty() || value == kRedacted) return;
      redacted.append(token.substr(copied, from - copied)).append(kRedacted);
      copied = to;
    };
    while ((i = token.find('"', i)) != std::string_view::npos) {
      const std::size_t name_end = closing_quote(token, i + 1);
      if (name_end == std::string_view::npos) break;
      const std::size_t colon = name_end + 1;
      if (colon >= token.size() || token[colon] != ':') {
        i = name_end + 1;  // a string value, not a member's name
        continue;
      }
      const bool secret = is_secret_name(token.substr(i + 1, name_end - i - 1));
      const std::size_t v = colon + 1;
      if (v == token.size()) {  // the value follows after a blank
        if (secret) expect_value = json_value = found = true;
        break;
      }
      if (token[v] == '"') {
        const std::size_t end = closing_quote(token, v + 1);
        const std::size_t stop = end == std::string_view::npos ? token.size() : end;
        const std::string_view value = token.substr(v + 1, stop - v - 1);
        if (secret && end == std::string_view::npos &&
            (ascii_iequals(value, "bearer") || ascii_iequals(value, "basic"))) {
          json_open = found = true;  // the scheme stays, the credential after the blank goes
        } else if (secret || looks_like_vendor_token(value) || looks_like_jwt(value)) {
          replace(v + 1, stop);
          json_open = secret && end == std::string_view::npos;
        }
        i = stop + 1;
      } else if (token[v] == '{' || token[v] == '[') {
        i = v;  // a nested value: its members are read in turn
      } else {
        const std::size_t end = std::min(find_any(token, ",}]", v), token.size());
        if (secret) replace(v, end);
        i = end;
      }
    }
    if (!found) return false;
    out.append(redacted).append(token.substr(copied));
    return true;
  }

  // A token after an opening quote (`{"password": "x"}`, the value after the blank): the
  // string's content goes, its closing quote and what follows stay.
  void json_string(std::string_view token, std::size_t quote) {
    const std::size_t end = closing_quote(token, quote + 1);
    const std::size_t stop = end == std::string_view::npos ? token.size() : end;
    out.append(token.substr(0, quote + 1));
    const std::string_view value = token.substr(quote + 1, stop - quote - 1);
    out.append(value.empty() || value == kRedacted ? value : kRedacted);
    out.append(token.substr(stop));
    json_open = end == std::string_view::npos;
  }

  // The rest of a secret JSON string that a blank split: up to its closing quote it goes.
  void json_continued(std::string_view token) {
    const std::size_t end = closing_quote(token, 0);
    const std::size_t stop = end == std::string_view::npos ? token.size() : end;
    const std::string_view value = token.substr(0, stop);
    out.append(value.empty() || value == kRedacted ? value : kRedacted);
    out.append(token.substr(stop));
    json_open = end == std::string_view::npos;
  }
};

// Bytes that end a token, and bytes a token must hold to be more than a word.
enum ByteClass : std::uint8_t { kWordByte = 0, kBlankByte = 1, kSeparatorByte = 2, kLineFeed = 3 };

constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (const char c : {'\t', '\f', '\r', ' '}) classes[static_cast<unsigned char>(c)] = kBlankByte;
  classes['\n'] = kLineFeed;
  classes['='] = classes[':'] = kSeparatorByte;
  return classes;
}();

// Where the token at data[i] ends (the next blank or line feed, or n), and whether it holds a
// separator. Sixteen bytes are classified at a time: a byte-by-byte loop stalls on the table
// look-up and mispredicts at every token's end, and that was most of the redaction's time.
std::size_t token_end(const char* data, std::size_t i, std::size_t n, bool& has_separator) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), cr = _mm_set1_epi8('\r'),
                ff = _mm_set1_epi8('\f'), lf = _mm_set1_epi8('\n'), equals = _mm_set1_epi8('='),
                colon = _mm_set1_epi8(':');
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, ff)), _mm_cmpeq_epi8(v, lf)));
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
    const auto separators =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, equals), _mm_cmpeq_epi8(v, colon))));
    if (stops != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(stops));
      has_separator |= (separators & ((1u << at) - 1)) != 0;
      return i + at;
    }
    has_separator |= separators != 0;
    i += 16;
  }
#endif
  for (; i < n; ++i) {
    const std::uint8_t c = kByteClasses[static_cast<unsigned char>(data[i])];
    if (c == kWordByte) continue;
    if (c != kSeparatorByte) break;
    has_separator = true;
  }
  return i;
}

// The first two bytes of the token shapes the scan looks at without a separator: "bearer"
// (any case), the vendor prefixes, "eyJ", and a client's glued "-p" password.
bool starts_a_shape(char a, char b) {
  switch (a) {
    case 'b':
    case 'B': return b == 'e' || b == 'E';
    case 's': return b == 'k';
    case 'g': return b == 'h' || b == 'i';  // "gh", and "gi" of the fine-grained "github_pat_"
    case 'A': return b == 'I' || b == 'K' || b == 'S';
    case 'x': return b == 'o';
    case 'r': return b == 'k';
    case 'e': return b == 'y';
    case '-': return b == 'p';
    default: return false;
  }
}

// The literal prefilter of a token: only these can change, or change how the next one is read.
// Everything else (most words of most lines) is copied with its neighbours in one piece.
bool may_hold_secret(std::string_view token, bool has_separator, const LineScan& scan) {
  if (has_separator || scan.carries_over()) return true;
  std::size_t start = 0;
  while (start < token.size() && is_leading_affix(token[start])) ++start;
  return start + 1 < token.size() && starts_a_shape(token[start], token[start + 1]);
}

bool is_stop(char c) { return is_blank(c) || c == '\n'; }

// Where the scan goes on from `from` (just after a blank or a line feed, with nothing carried
// over from the token before): the start of the first token the prefilter may let through,
// found sixteen bytes at a time, or of the token where the fast part ended near the end. The
// tokens skipped hold no separator and start (after their leading affixes) with no shape's
// first two bytes, so the prefilter would have passed over each of them. `line` becomes the
// start of the line of the returned position.
std::size_t next_candidate(const char* data, std::size_t from, std::size_t n, std::size_t& line) {
  std::size_t p = from;
  std::size_t start = from;  // the last token start seen
#if defined(__SSE2__)
  const auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  const __m128i lower = _mm_set1_epi8(0x20);
  bool found_one = false;
  while (p + 17 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p - 1));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p + 1));
    const __m128i separator = _mm_or_si128(eq(v, '='), eq(v, ':'));
    // Token starts (after a blank or a line feed), and bytes after a leading affix.
    const __m128i token_starts =
        _mm_or_si128(_mm_or_si128(eq(before, ' '), eq(before, '\t')),
                     _mm_or_si128(_mm_or_si128(eq(before, '\r'), eq(before, '\f')), eq(before, '\n')));
    const __m128i starts = _mm_or_si128(
        token_starts, _mm_or_si128(_mm_or_si128(eq(before, '"'), eq(before, '\'')),
                                   _mm_or_si128(_mm_or_si128(eq(before, '('), eq(before, '[')), eq(before, '`'))));
    // The pairs of starts_a_shape; 'B'|0x20 and 'E'|0x20 are the only other bytes that lower
    // to 'b' and 'e'.
    const __m128i v_lower = _mm_or_si128(v, lower), after_lower = _mm_or_si128(after, lower);
    const __m128i pairs = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(eq(v_lower, 'b'), eq(after_lower, 'e')),
                     _mm_and_si128(_mm_or_si128(eq(v, 's'), eq(v, 'r')), eq(after, 'k'))),
        _mm_or_si128(_mm_or_si128(_mm_and_si128(eq(v, 'g'), _mm_or_si128(eq(after, 'h'), eq(after, 'i'))),
                                  _mm_and_si128(eq(v, 'A'), _mm_or_si128(_mm_or_si128(eq(after, 'I'), eq(after, 'K')),
                                                                         eq(after, 'S')))),
                     _mm_or_si128(_mm_or_si128(_mm_and_si128(eq(v, 'x'), eq(after, 'o')),
                                               _mm_and_si128(eq(v, 'e'), eq(after, 'y'))),
                                  _mm_and_si128(eq(v, '-'), eq(after, 'p')))));
    const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(separator, _mm_and_si128(starts, pairs))));
    auto begins = static_cast<unsigned>(_mm_movemask_epi8(token_starts));
    if (found != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(found));
      begins &= (2u << at) - 1;  // the starts up to the found byte
      if (begins != 0) start = p + (31 - static_cast<unsigned>(__builtin_clz(begins)));
      found_one = true;
      break;
    }
    if (begins != 0) start = p + (31 - static_cast<unsigned>(__builtin_clz(begins)));
    p += 16;
  }
  if (!found_one)
#endif
  {
    // Near the end: the scalar loop goes on from the start of the token the fast part reached.
    start = std::min(p, n);
    while (start > from && !is_stop(data[start - 1])) --start;
  }
  if (start > from) {
    if (const void* lf = ::memrchr(data + from, '\n', start - from))
      line = static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1;
  }
  return start;
}

// One pass over the lines: each token goes through the prefilter; only those that pass are
// examined, and the text between them is copied in runs. `text` is whole lines (the last may
// lack its line feed); the result is appended to `out`.
void redact_tokens_into(std::string_view text, RedactMode mode, std::string& out) {
  LineScan scan{mode, out};
  const char* const data = text.data();
  const std::size_t n = text.size();
  std::size_t copied = 0;  // text[copied, i) is still to be copied as it is
  std::size_t line = 0;    // where the current line starts
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t cls = kByteClasses[static_cast<unsigned char>(data[i])];
    if (cls == kLineFeed || cls == kBlankByte) {
      if (cls == kLineFeed) {
        scan.new_line();  // each line is read on its own
        line = i + 1;
      }
      ++i;
      if (!scan.carries_over()) i = next_candidate(data, i, n, line);
      continue;
    }
    const std::size_t start = i;
    bool has_separator = false;
    i = token_end(data, i, n, has_separator);
    const std::string_view token(data + start, i - start);
    if (!may_hold_secret(token, has_separator, scan)) continue;
    scan.out.append(data + copied, start - copied);
    scan.before = std::string_view(data + line, start - line);
    scan.token(token);
    copied = i;
  }
  scan.out.append(data + copied, n - copied);
}

std::string redact_tokens(std::string_view text, RedactMode mode) {
  std::string out;
  out.reserve(text.size());
  redact_tokens_into(text, mode, out);
  return out;
}

// memmem, not find(): find() stops at every '-' of the text (dates, flags, "sk-" keys) to
// compare the rest of the marker.
bool contains_pem_marker(std::string_view text) {
  return ::memmem(text.data(), text.size(), kPemBegin.data(), kPemBegin.size()) != nullptr;
}

// Text with escapes is stripped a piece of whole lines at a time into a buffer that stays in
// the cache, and each piece is scanned as it comes: stripping the whole text first wrote (and
// faulted in) a second copy as large as the text before the scan read it again.
constexpr std::size_t kStrippedPiece = 64 * 1024;

std::string redact_lines(std::string_view text, RedactMode mode) {
  if (text.empty()) return {};
  if (text.find(kEsc) == std::string_view::npos) {
    if (!contains_pem_marker(text)) return redact_tokens(text, mode);
    return redact_tokens(redact_pem_private_keys(text), mode);
  }
  std::string out, piece;
  out.reserve(text.size());
  piece.reserve(kStrippedPiece + 1024);
  for (std::size_t at = 0; at < text.size();) {
    piece.clear();
    const std::size_t next = strip_escapes_into(text, at, kStrippedPiece, piece);
    if (contains_pem_marker(piece)) {
      // A private key's block may run past this piece: the rest is stripped and read whole.
      // Pieces end at a line feed outside any escape, so the rest strips as it would have.
      redact_tokens_into(redact_pem_private_keys(strip_ansi_escapes(text.substr(at))), mode, out);
      break;
    }
    redact_tokens_into(piece, mode, out);
    at = next;
  }
  return out;
}

}  // namespace

std::string redact_sensitive_text(std::string_view text) { return redact_lines(text, RedactMode::Text); }

std::string redact_command_output(std::string_view text) { return redact_lines(text, RedactMode::CommandOutput); }

std::string strip_ansi_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  strip_escapes_into(text, 0, std::string_view::npos, out);
  return out;
}

std::size_t strip_escapes_into(std::string_view text, std::size_t from, std::size_t at_least, std::string& out) {
  std::size_t i = from;
  const std::size_t n = text.size();
  const std::size_t enough = at_least >= n - from ? n : from + at_least;
  while (i < n) {
    if (text[i] != kEsc) {
      // Copy the whole run up to the next escape at once, or, with enough copied, up to the
      // first line feed of the run.
      std::size_t next = text.find(kEsc, i);
      if (next == std::string_view::npos) next = n;
      if (next > enough) {
        const std::size_t lf = text.find('\n', std::max(i, enough));
        if (lf < next) {
          out.append(text.substr(i, lf + 1 - i));
          return lf + 1;
        }
      }
      out.append(text.substr(i, next - i));
      i = next;
      continue;
    }
    if (i + 1 >= n) return n;  // a trailing ESC is dropped
    char kind = text[i + 1];
    if (kind == '[') {
      std::size_t j = i + 2;
      while (j < n && !(text[j] >= 0x40 && text[j] <= 0x7E)) ++j;
      i = j < n ? j + 1 : n;
    } else if (kind == ']') {
      std::size_t j = i + 2;
      bool ended = false;
      while (j < n && !ended) {
        if (text[j] == kBel) {
          ++j;
          ended = true;
        } else if (text[j] == kEsc && j + 1 < n && text[j + 1] == '\\') {
          j += 2;
          ended = true;
        } else {
          ++j;  // an ESC not followed by "\" is skipped; the next character is looked at again
        }
      }
      i = j;
    } else {
      ++i;  // only the ESC goes; what follows is ordinary text
    }
  }
  return n;
}

std::string redact_pem_private_keys(std::string_view text) {
  constexpr std::string_view kBegin = kPemBegin;
  constexpr std::string_view kEnd = "-----END ";
  constexpr std::string_view kPrivateKeyEnding = " PRIVATE KEY-----";
  if (text.find(kBegin) == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    std::size_t marker = text.find(kBegin, pos);
    if (marker == std::string_view::npos) {
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, marker - pos);
    std::size_t lf = text.find('\n', marker);
    std::string_view line = text.substr(marker, lf == std::string_view::npos ? std::string_view::npos : lf - marker);
    bool private_key = line.find(kPrivateKeyEnding) != std::string_view::npos;
    if (lf == std::string_view::npos) {
      out += private_key ? kRedacted : line;
      break;
    }
    if (!private_key) {
      out += text.substr(marker, lf - marker + 1);
      pos = lf + 1;
      continue;
    }
    out += kRedacted;
    std::size_t end = text.find(kEnd, lf + 1);
    if (end == std::string_view::npos) break;  // unterminated: the rest goes
    std::size_t after = text.find('\n', end);
    if (after == std::string_view::npos) break;
    pos = after;  // the line feed after the block stays
  }
  return out;
}

std::string redact_secret_line(std::string_view line, RedactMode mode) { return redact_tokens(line, mode); }

TokenParts split_token_affixes(std::string_view token) {
  std::size_t start = 0;
  while (start < token.size() && is_leading_affix(token[start])) ++start;
  std::size_t end = token.size();
  while (end > start && is_trailing_affix(token[end - 1])) --end;
  return {token.substr(0, start), token.substr(start, end - start), token.substr(end)};
}

bool looks_like_vendor_token(std::string_view text) {
  // Every prefix starts with one of these letters; most words are ruled out by their first.
  if (text.empty() || !is_one_of(text.front(), "Asgxr")) return false;
  for (auto prefix : kAwsPrefixes) {
    if (text.starts_with(prefix) && text.size() >= kAwsKeyLength) {
      auto body = text.substr(prefix.size(), kAwsKeyLength - prefix.size());
      if (std::all_of(body.begin(), body.end(),
                      [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
        return true;
    }
  }
  for (const auto& [prefix, count] : kVendorPrefixes) {
    if (text.front() != prefix.front() || !text.starts_with(prefix) || text.size() - prefix.size() < count) continue;
    if (all_token_chars(text.substr(prefix.size(), count))) return true;
  }
  return false;
}

bool looks_like_jwt(std::string_view text) {
  if (text.size() < 24 || !text.starts_with("eyJ")) return false;
  auto first_dot = text.find('.');
  if (first_dot == std::string_view::npos) return false;
  auto second_dot = text.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos) return false;
  std::string_view header = text.substr(0, first_dot);
  std::string_view payload = text.substr(first_dot + 1, second_dot - first_dot - 1);
  return header.size() >= 8 && payload.size() >= 8 && all_token_chars(header) && all_token_chars(payload);
}

}  // namespace torvanel::harness
