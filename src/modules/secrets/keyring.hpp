#pragma once
// Secrets kept in the desktop keyring, one entry per (service, account) pair. The back end's
// own readers (provider keys, MCP OAuth tokens, the web-search key) and the secrets commands
// all go through these functions, so every caller agrees on names and limits.
//
// Limits of the store, checked here so they hold the same on every desktop: the account at
// most 513 UTF-8 bytes; the entry name ("<account>.<service>") at most 32,767 bytes; a secret at
// most 1,280 UTF-16 code units. Names may not contain NUL characters (the keyring would cut
// them there and two pairs would share one entry).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace torvanel::secrets {

inline constexpr std::size_t kMaxAccountBytes = 513;
inline constexpr std::size_t kMaxEntryNameBytes = 32767;
inline constexpr std::size_t kMaxSecretUtf16Units = 1280;

// One entry of the keyring. Opening it touches nothing; each call below goes to the keyring.
class KeyringEntry {
 public:
  const std::string& service() const { return service_; }
  const std::string& account() const { return account_; }
  // "<account>.<service>", the label keyring browsers show.
  const std::string& name() const { return name_; }

  // The secret, or nullopt when the keyring holds no such entry.
  Result<std::optional<std::string>> get_secret() const;
  // Creates the entry or replaces its secret; the text is stored unchanged ("" included).
  Status set_secret(std::string_view secret) const;
  // Removes the entry; false when there was none.
  Result<bool> delete_secret() const;

 private:
  friend Result<KeyringEntry> open_keyring_entry(std::string_view service, std::string_view account);
  KeyringEntry(std::string service, std::string account, std::string name)
      : service_(std::move(service)), account_(std::move(account)), name_(std::move(name)) {}
  std::string service_, account_, name_;
};

// Forms the entry for the pair and checks the name limits; a broken limit is the only failure.
Result<KeyringEntry> open_keyring_entry(std::string_view service, std::string_view account);

// The secret of the pair; nullopt when the keyring has no such entry; otherwise the failure's
// description (a pair that cannot be opened gives the text of open_keyring_entry).
Result<std::optional<std::string>> keyring_get_secret(std::string_view service, std::string_view account);

// The number of UTF-16 code units `text` takes (characters beyond U+FFFF count two).
std::size_t utf16_length(std::string_view text);

}  // namespace torvanel::secrets
