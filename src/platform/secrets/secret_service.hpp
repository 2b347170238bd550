#pragma once
// The desktop keyring (the freedesktop Secret Service, reached through libsecret). One item
// per (service, account) pair, both stored as attributes of the schema "app.torvanel.Secret",
// in the default collection. Values are text; they are stored byte for byte as UTF-8.
//
// Every call is synchronous and may block on D-Bus: call it from the blocking pool. Failures
// read "Secret Service error: <libsecret's message>".
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace torvanel::platform::secret_service {

inline constexpr std::string_view kSchemaName = "app.torvanel.Secret";

// The stored text, or nullopt when no item exists for the pair. A stored value that is not
// valid UTF-8 (written by another program) fails with "the stored secret is not valid UTF-8".
Result<std::optional<std::string>> lookup(std::string_view service, std::string_view account);

// Creates the item or replaces its value. `label` is what keyring browsers show.
Status store(std::string_view service, std::string_view account, std::string_view label, std::string_view secret);

// Removes the item; false when there was none.
Result<bool> clear(std::string_view service, std::string_view account);

}  // namespace torvanel::platform::secret_service
