#include "platform/secrets/secret_service.hpp"

#include <libsecret/secret.h>

#include "core/text.hpp"
#include "platform/glib/glib_ptr.hpp"
#include "platform/glib/session_bus.hpp"

namespace torvanel::platform::secret_service {

namespace {

namespace glib = platform::glib;

const SecretSchema* schema() {
  static const SecretSchema value = {
      kSchemaName.data(),
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &value;
}

using ErrorPtr = glib::ErrorPtr;
using ValuePtr = glib::Owned<SecretValue, secret_value_unref>;

// Without a session bus libsecret would have GLib start one through dbus-launch, whose
// failure on a machine without a desktop session is the launcher's own shell text.
Status session_bus_present() {
  if (glib::session_bus_known()) return ok();
  return fail("Secret Service error: " + std::string(glib::kNoSessionBus));
}

std::string describe(const GError* error) {
  return std::string("Secret Service error: ") + (error && error->message ? error->message : "unknown failure");
}

}  // namespace

Result<std::optional<std::string>> lookup(std::string_view service, std::string_view account) {
  TRY_STATUS(session_bus_present());
  // libsecret takes attribute values as C strings; callers refuse NUL bytes in names.
  const std::string s(service), a(account);
  ErrorPtr error;
  ValuePtr value(secret_password_lookup_binary_sync(schema(), nullptr, error.out(), "service", s.c_str(), "account",
                                                    a.c_str(), nullptr));
  if (error) return fail(describe(error.get()));
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  std::string text(bytes ? bytes : "", bytes ? length : 0);
  if (!is_valid_utf8(text)) return fail("the stored secret is not valid UTF-8");
  return std::optional<std::string>(std::move(text));
}

Status store(std::string_view service, std::string_view account, std::string_view label, std::string_view secret) {
  TRY_STATUS(session_bus_present());
  // libsecret takes attribute values as C strings; callers refuse NUL bytes in names.
  const std::string s(service), a(account);
  std::string label_text(label);
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  ErrorPtr error;
  gboolean stored =
      secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label_text.c_str(), value.get(), nullptr,
                                        error.out(), "service", s.c_str(), "account", a.c_str(), nullptr);
  if (!stored || error) return fail(describe(error.get()));
  return ok();
}

Result<bool> clear(std::string_view service, std::string_view account) {
  TRY_STATUS(session_bus_present());
  // libsecret takes attribute values as C strings; callers refuse NUL bytes in names.
  const std::string s(service), a(account);
  ErrorPtr error;
  gboolean removed =
      secret_password_clear_sync(schema(), nullptr, error.out(), "service", s.c_str(), "account", a.c_str(), nullptr);
  if (error) return fail(describe(error.get()));
  return removed != FALSE;
}

}  // namespace torvanel::platform::secret_service
