/*
 * Answers the page's requests to read, write and delete keyring secrets. Each command first
 * requires the registered state, then reads its arguments and refuses the back end's own service
 * before any keyring call. The single-account commands share read_pair for this; secrets_get_all
 * repeats the steps because it takes a list of accounts.
 */
#include "modules/secrets/secrets_commands.hpp"

#include <fmt/format.h>

#include "modules/secrets/keyring.hpp"

namespace torvanel::secrets {

namespace {

// keyring_get_secret and open_keyring_entry do not make this test, so a new page command has to
// make it itself.
Status allowed_for_page(std::string_view service) {
  if (service == kBackEndOnlyService) return fail(fmt::format("the service {} is reserved for the back end", service));
  return ok();
}

struct Pair {
  std::string service;
  std::string account;
};

Result<Pair> read_pair(const host::Invocation& inv) {
  TRY(inv.state<SecretsState>());
  auto service = TRY(inv.arg<std::string>("service"));
  auto account = TRY(inv.arg<std::string>("account"));
  TRY_STATUS(allowed_for_page(service));
  return Pair{std::move(service), std::move(account)};
}

}  // namespace

Result<json> secrets_get(const host::Invocation& inv) {
  auto pair = TRY(read_pair(inv));
  auto secret = TRY(keyring_get_secret(pair.service, pair.account));
  // A missing entry is a successful null; a keyring failure has already left through TRY as an
  // error.
  return or_null<json>(secret);
}

Result<json> secrets_set(const host::Invocation& inv) {
  auto pair = TRY(read_pair(inv));
  auto password = TRY(inv.arg<std::string>("password"));
  auto entry = TRY(open_keyring_entry(pair.service, pair.account));
  TRY_STATUS(entry.set_secret(password));
  return json(nullptr);
}

Result<json> secrets_delete(const host::Invocation& inv) {
  auto pair = TRY(read_pair(inv));
  auto entry = TRY(open_keyring_entry(pair.service, pair.account));
  // The "was there one" result is dropped, so deleting an absent entry succeeds too.
  TRY(entry.delete_secret());
  return json(nullptr);
}

Result<json> secrets_get_all(const host::Invocation& inv) {
  TRY(inv.state<SecretsState>());
  auto service = TRY(inv.arg<std::string>("service"));
  auto accounts = TRY(inv.arg<std::vector<std::string>>("accounts"));
  TRY_STATUS(allowed_for_page(service));
  json out = json::array();
  for (const auto& account : accounts) {
    // Every per-account failure (no entry, a broken limit, an unreachable keyring) is null here.
    auto secret = keyring_get_secret(service, account);
    // One element per account in request order, repeats included, so the caller can match answers
    // by position.
    out.push_back(secret ? or_null<json>(*secret) : json(nullptr));
  }
  return out;
}

}  // namespace torvanel::secrets
