#include "modules/harness/redact/redact.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "core/text.hpp"

namespace torvanel::harness {

namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

// Key names whose values are secrets, compared with the normalised key (or its last
// '_'-separated part).
constexpr std::array<std::string_view, 16> kSensitiveKeys = {
    "secret",        "password",           "passwd",        "pwd",           "token",        "api_key",    "apikey",
    "access_key",    "private_key",        "client_secret", "refresh_token", "access_token", "session_id", "webhook",
    "authorization", "proxy_authorization"};

// Words that mark an environment variable as a secret (command output only).
constexpr std::array<std::string_view, 6> kEnvSecretWords = {"KEY", "SECRET", "TOKEN", "PASS", "AUTH", "CREDENTIAL"};

// Query or fragment parameters that carry credentials.
constexpr std::array<std::string_view, 8> kUrlParamMarkers = {
    "token=", "key=", "secret=", "code=", "state=", "password=", "sig=", "signature="};

// Incoming-webhook addresses: the whole path is the credential.
constexpr std::array<std::string_view, 3> kWebhookMarkers = {"hooks.slack.com", "discord.com/api/webhooks",
                                                             "discordapp.com/api/webhooks"};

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

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool all_token_chars(std::string_view s) { return std::all_of(s.begin(), s.end(), is_token_char); }

bool is_separator_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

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
  auto scheme_end = core.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view scheme = core.substr(0, scheme_end);
  if (!ascii_iequals(scheme, "http") && !ascii_iequals(scheme, "https")) return std::nullopt;
  std::size_t after = scheme_end + 3;
  std::size_t authority_end = core.find_first_of("/?#", after);
  if (authority_end == std::string_view::npos) authority_end = core.size();
  std::string authority(core.substr(after, authority_end - after));
  std::string_view rest = core.substr(authority_end);

  bool changed = false;
  if (auto at = authority.rfind('@'); at != std::string::npos) {
    authority = std::string(kRedacted) + "@" + authority.substr(at + 1);
    changed = true;
  }
  std::string head = std::string(scheme) + "://" + authority;
  if (contains_any(ascii_lower(core), kWebhookMarkers)) return head + "/" + std::string(kRedacted);
  if (auto q = rest.find_first_of("?#"); q != std::string_view::npos) {
    if (contains_any(ascii_lower(rest.substr(q)), kUrlParamMarkers))
      return head + std::string(rest.substr(0, q)) + "?" + std::string(kRedacted);
  }
  if (changed) return head + std::string(rest);
  return std::nullopt;
}

std::string_view strip_ends(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

std::string normalise_key(std::string_view key) {
  std::string out = ascii_lower(strip_ends(key, "\"'`"));
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

bool is_sensitive_key(const std::string& normalised) {
  return std::any_of(kSensitiveKeys.begin(), kSensitiveKeys.end(), [&](std::string_view name) {
    if (normalised == name) return true;
    return normalised.size() > name.size() && normalised.ends_with(name) &&
           normalised[normalised.size() - name.size() - 1] == '_';
  });
}

bool is_env_secret_name(std::string_view key) {
  std::string_view name = strip_ends(key, "\"'");
  if (name.find('_') == std::string_view::npos) return false;
  bool shaped = std::all_of(name.begin(), name.end(),
                            [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
  return shaped && contains_any(name, kEnvSecretWords);
}

// Carries the two flags of a line scan from one token to the next.
struct LineScan {
  RedactMode mode;
  bool expect_value = false;  // the last token was a secret key with nothing after its separator
  bool redact_next = false;   // the last token was an authorisation scheme word
  std::string out;

  void token(std::string_view token) {
    if (redact_next) {
      redact_next = false;
      out += with_redacted_core(split_token_affixes(token));
      return;
    }
    if (expect_value) {
      if (ascii_iequals(token, "bearer") || ascii_iequals(token, "basic")) {
        expect_value = false;
        redact_next = true;
        out += token;
      } else if (token == "=" || token == ":") {
        out += token;
      } else {
        expect_value = false;
        out += with_redacted_core(split_token_affixes(token));
      }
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
    if (auto address = redact_web_address(parts.core)) {
      // An address already ending in "/[REDACTED]" has its last bracket among the affixes.
      bool unchanged = parts.suffix.starts_with(']') && *address == std::string(parts.core) + "]";
      if (unchanged) out += token;
      else out.append(parts.prefix).append(*address).append(parts.suffix);
      return;
    }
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
    bool secret = is_sensitive_key(normalise_key(key)) || looks_like_vendor_token(value_parts.core) ||
                  looks_like_jwt(value_parts.core) || (mode == RedactMode::CommandOutput && is_env_secret_name(key));
    if (!secret) {
      out += token;
    } else if (value.empty()) {
      out += token;
      expect_value = true;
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
};

std::string redact_lines(std::string_view text, RedactMode mode) {
  if (text.empty()) return {};
  std::string stripped = redact_pem_private_keys(strip_ansi_escapes(text));
  std::string out;
  out.reserve(stripped.size());
  std::string_view rest = stripped;
  for (;;) {
    auto lf = rest.find('\n');
    out += redact_secret_line(rest.substr(0, lf), mode);
    if (lf == std::string_view::npos) break;
    out += '\n';
    rest.remove_prefix(lf + 1);
  }
  return out;
}

}  // namespace

std::string redact_sensitive_text(std::string_view text) { return redact_lines(text, RedactMode::Text); }

std::string redact_command_output(std::string_view text) { return redact_lines(text, RedactMode::CommandOutput); }

std::string strip_ansi_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    if (text[i] != kEsc) {
      // Copy the whole run up to the next escape at once.
      std::size_t next = text.find(kEsc, i);
      if (next == std::string_view::npos) next = n;
      out.append(text.substr(i, next - i));
      i = next;
      continue;
    }
    if (i + 1 >= n) break;  // a trailing ESC is dropped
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
  return out;
}

std::string redact_pem_private_keys(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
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

std::string redact_secret_line(std::string_view line, RedactMode mode) {
  LineScan scan{mode};
  scan.out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t j = i;
    if (is_separator_space(line[i])) {
      while (j < line.size() && is_separator_space(line[j])) ++j;
      scan.out += line.substr(i, j - i);
    } else {
      while (j < line.size() && !is_separator_space(line[j])) ++j;
      scan.token(line.substr(i, j - i));
    }
    i = j;
  }
  return std::move(scan.out);
}

TokenParts split_token_affixes(std::string_view token) {
  std::size_t start = 0;
  while (start < token.size() && is_leading_affix(token[start])) ++start;
  std::size_t end = token.size();
  while (end > start && is_trailing_affix(token[end - 1])) --end;
  return {token.substr(0, start), token.substr(start, end - start), token.substr(end)};
}

bool looks_like_vendor_token(std::string_view text) {
  // Every prefix starts with one of these letters; most words are ruled out by their first.
  if (text.empty() || std::string_view("Asgxr").find(text.front()) == std::string_view::npos) return false;
  for (auto prefix : kAwsPrefixes) {
    if (text.starts_with(prefix) && text.size() >= kAwsKeyLength) {
      auto body = text.substr(prefix.size(), kAwsKeyLength - prefix.size());
      if (std::all_of(body.begin(), body.end(),
                      [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
        return true;
    }
  }
  for (const auto& [prefix, count] : kVendorPrefixes) {
    if (!text.starts_with(prefix) || text.size() - prefix.size() < count) continue;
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
