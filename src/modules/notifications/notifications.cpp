/*
 * Turns a notification request from the page into a desktop notification and answers whether it
 * was shown. The payload is read through a field table, its kind picks the style, and the built
 * notification goes to the platform layer. Activation happens later, outside the command: the
 * stored callback holds its own copy of the payload but only a raw pointer to the host, so the
 * host must still exist when the user clicks.
 */
#include "modules/notifications/notifications.hpp"

#include "core/app_dirs.hpp"
#include "core/json_record.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "host/host.hpp"

namespace torvanel::jsonread {
// C++ requires this specialisation in the template's own namespace and ahead of the first use that
// would instantiate it.
template <>
struct Reader<notifications::NotifyPayload> {
  static Result<notifications::NotifyPayload> read(const json& v) { return notifications::read_notify_payload(v); }
};
}  // namespace torvanel::jsonread

namespace torvanel::notifications {

namespace {

// Button, duration and urgency by kind. Questions and permission requests wait for the user:
// critical urgency (servers keep those until dismissed) and resident.
struct KindStyle {
  // Used only when the payload's action is blank.
  std::string_view default_label;
  bool long_duration;
  // Sets critical urgency and residency together.
  bool reminder;
};

// Kinds match exactly, case included; an unknown or empty kind gets the plain last style. An error
// stays longer but keeps normal urgency.
KindStyle style_for(std::string_view kind) {
  if (kind == "question") return {"Answer", true, true};
  if (kind == "permission") return {"Review", true, true};
  if (kind == "error") return {"Open", true, false};
  return {"Open", false, false};
}

constexpr int kLongDurationMs = 25000;
constexpr std::string_view kButtonKey = "open";
constexpr std::string_view kSound = "message-new-instant";

std::string text_lines(const NotifyPayload& p) {
  std::string out;
  // Empty parts are skipped before the separator is added, so an empty body with chat title
  // "Build" gives "Build", without a leading line break.
  for (const std::string* line : {&p.body, &p.chat_title}) {
    if (line->empty()) continue;
    if (!out.empty()) out += '\n';
    out += *line;
  }
  return out;
}

}  // namespace

// The order of the fields matters: it is the order of the payload's array form. JSON names may
// differ from the members, as sessionId does.
constexpr auto json_fields(jsonrecord::Of<NotifyPayload> r) {
  return r.table("NotifyPayload", r.field("id", &NotifyPayload::id), r.field("sessionId", &NotifyPayload::session_id),
                 r.field("kind", &NotifyPayload::kind), r.field("title", &NotifyPayload::title),
                 r.field("body", &NotifyPayload::body), r.field("chatTitle", &NotifyPayload::chat_title),
                 r.field("action", &NotifyPayload::action));
}

Result<NotifyPayload> read_notify_payload(const json& value) { return jsonrecord::read<NotifyPayload>(value); }

void on_activated(host::Host* host, const NotifyPayload& payload) {
  // The host is null when the command ran without a context; the notification still shows, but
  // activating it does nothing here.
  if (!host) return;
  (void)host->present_window("main");
  host->emit(kActivatedEvent, json{{"id", payload.id}, {"sessionId", payload.session_id}, {"kind", payload.kind}});
}

platform::notify::Notification build_notification(const NotifyPayload& payload, host::Host* host) {
  KindStyle style = style_for(payload.kind);
  std::string_view label = trim_whitespace(payload.action);
  platform::notify::Notification n;
  n.app_name = "Torvanel";
  n.desktop_entry = app_dirs::kIdentifier;
  n.summary = payload.title;
  n.body = text_lines(payload);
  n.timeout_ms = style.long_duration ? kLongDurationMs : platform::notify::kServerDefaultTimeout;
  n.urgency = style.reminder ? platform::notify::Urgency::Critical : platform::notify::Urgency::Normal;
  n.resident = style.reminder;
  n.sound_name = kSound;
  n.button_key = kButtonKey;
  // An action of " Reply " gives "Reply"; one of spaces only falls back to the kind's label,
  // "Answer" for a question.
  n.button_label = label.empty() ? std::string(style.default_label) : std::string(label);
  // The argument (button or body) is not used: both activations do the same.
  n.on_activate = [host, payload](std::string_view) { on_activated(host, payload); };
  return n;
}

Result<ordered_json> torv_notify(const host::Invocation& inv) {
  auto payload = TRY(inv.arg<NotifyPayload>("payload"));
  auto shown = platform::notify::show(build_notification(payload, inv.ctx ? inv.ctx->host : nullptr));
  if (!shown) {
    log::get("torvanel_lib::modules::notifications")->warn("[torvanel] desktop notification failed: {}", shown.error());
    // A failed show is still a successful command, with the reason in hint; only an unreadable
    // payload returns an error.
    return ordered_json{{"shown", false}, {"hint", shown.error()}};
  }
  return ordered_json{{"shown", true}, {"hint", nullptr}};
}

// True only when a notification can be shown now, so the page offers its own fallback instead
// of a test button that cannot work.
Result<json> torv_notify_supported(const host::Invocation&) {
  return json(platform::notify::server_available().has_value());
}

}  // namespace torvanel::notifications
