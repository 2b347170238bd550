/*
 * Stores, reads and removes secrets in the desktop's Secret Service, after checking the limits on
 * names and secret size. open_keyring_entry is the only way to build a KeyringEntry, so an entry's
 * names have passed the checks before a call reaches the keyring.
 */
#include "modules/secrets/keyring.hpp"

#include <fmt/format.h>

#include "platform/secrets/secret_service.hpp"

namespace torvanel::secrets {

namespace ss = platform::secret_service;

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    // Only the first byte of a character counts: U+1F600 is F0 9F 98 80, so F0 adds 2 and the
    // other three add nothing.
    units += c >= 0xF0 ? 2 : 1;        // a four-byte sequence is a surrogate pair
  }
  return units;
}

Result<KeyringEntry> open_keyring_entry(std::string_view service, std::string_view account) {
  if (service.find('\0') != std::string_view::npos || account.find('\0') != std::string_view::npos)
    return fail("keyring names may not contain NUL characters");
  if (account.size() > kMaxAccountBytes)
    return fail(fmt::format("account is longer than the keyring limit of {} bytes", kMaxAccountBytes));
  // The dot counts towards the limit: a 513-byte account leaves 32,253 bytes for the service, as
  // 513 + 1 + 32,253 = 32,767.
  std::string name = fmt::format("{}.{}", account, service);  // never empty: it holds the "."
  if (name.size() > kMaxEntryNameBytes)
    return fail(fmt::format("entry name is longer than the keyring limit of {} bytes", kMaxEntryNameBytes));
  return KeyringEntry(std::string(service), std::string(account), std::move(name));
}

Result<std::optional<std::string>> KeyringEntry::get_secret() const { return ss::lookup(service_, account_); }

Status KeyringEntry::set_secret(std::string_view secret) const {
  // Exactly 1,280 units pass. The test comes before the store call, so a secret that is too long
  // leaves the existing one in place.
  if (utf16_length(secret) > kMaxSecretUtf16Units)
    return fail(fmt::format("secret is longer than the keyring limit of {} UTF-16 code units", kMaxSecretUtf16Units));
  return ss::store(service_, account_, name_, secret);
}

Result<bool> KeyringEntry::delete_secret() const { return ss::clear(service_, account_); }

Result<std::optional<std::string>> keyring_get_secret(std::string_view service, std::string_view account) {
  auto entry = TRY(open_keyring_entry(service, account));
  return entry.get_secret();
}

}  // namespace torvanel::secrets
