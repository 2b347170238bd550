// The browser_execute vocabulary as agent-browser steps.
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "modules/browser/agent_client.hpp"

namespace torvanel::browser {

namespace {

constexpr std::uint32_t kDefaultScroll = 600;

const json* member(const json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

// The member's text when it is non-empty text.
std::optional<std::string> required_text(const json& params, std::string_view key) {
  const json* value = member(params, key);
  if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
  return value->get<std::string>();
}

std::string text_or_empty(const json& params, std::string_view key) {
  const json* value = member(params, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool bool_or(const json& params, std::string_view key, bool fallback) {
  const json* value = member(params, key);
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

// A non-negative JSON integer that fits 32 bits; anything else (negative, fractional, text)
// is the default.
std::uint32_t scroll_amount(const json& params) {
  const json* value = member(params, "amount");
  if (!value) return kDefaultScroll;
  if (value->is_number_unsigned() && value->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0 &&
      value->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(value->get<std::int64_t>());
  return kDefaultScroll;
}

json data_member(const json& data, std::string_view key) {
  if (!data.is_object()) return nullptr;
  auto it = data.find(key);
  return it == data.end() ? json(nullptr) : *it;
}

Result<json> screenshot_into_step_folder(const AgentBrowserClient& client, bool full_page) {
  auto folder = StepFolder::make();
  if (!folder) return fail("agent-browser: temp dir: " + folder.error());
  return agent_browser_screenshot(client, (folder->path() / "screenshot.png").string(), full_page);
}

}  // namespace

std::string no_agent_equivalent(std::string_view action) {
  return fmt::format("browser action '{}' has no agent-browser equivalent; the built-in CDP engine is required",
                     action);
}

Result<json> agent_browser_execute(const AgentBrowserClient& client, std::string_view action, const json& params) {
  if (action == "click" || action == "tap") {
    auto selector = required_text(params, "selector");
    if (!selector) return fail("click needs a selector");
    return agent_browser_click(client, *selector);
  }
  if (action == "type" || action == "type_text") {
    auto selector = required_text(params, "selector");
    if (!selector) return fail("type needs a selector");
    return agent_browser_type(client, *selector, text_or_empty(params, "text"), bool_or(params, "clearFirst", true));
  }
  if (action == "navigate") {
    auto url = required_text(params, "url");
    if (!url) return fail("navigate needs a url");
    return agent_browser_open(client, *url);
  }
  if (action == "eval") return agent_browser_eval(client, text_or_empty(params, "js"));
  if (action == "back" || action == "reload") {
    const json data = TRY(run_agent_browser(client, {std::string(action)}));
    return json{{"url", data_member(data, "url")}};
  }
  if (action == "state") {
    const json title = TRY(run_agent_browser(client, {"get", "title"}));
    const json url = TRY(run_agent_browser(client, {"get", "url"}));
    return json{{"title", data_member(title, "title")}, {"url", data_member(url, "url")}};
  }
  if (action == "scroll") {
    const std::string direction = text_or_empty(params, "direction");
    const std::uint32_t amount = scroll_amount(params);
    TRY(run_agent_browser(client, {"scroll", direction, std::to_string(amount)}));
    return json{{"direction", direction}, {"amount", amount}};
  }
  if (action == "wait_for" || action == "waitFor") {
    const std::string selector = text_or_empty(params, "selector");
    TRY(run_agent_browser(client, {"wait", selector}));
    return json{{"selector", selector}, {"found", true}};
  }
  if (action == "press_keys") {
    const std::string keys = text_or_empty(params, "keys");
    TRY(run_agent_browser(client, {"press", keys}));
    return json{{"key", keys}};
  }
  if (action == "snapshot") {
    const json* interactive = member(params, "interactiveOnly");
    const bool all = interactive && interactive->is_boolean() && !interactive->get<bool>();
    const json data =
        TRY(all ? run_agent_browser(client, {"snapshot"}) : run_agent_browser(client, {"snapshot", "-i"}));
    return json{{"snapshot", data_member(data, "snapshot")},
                {"refs", data_member(data, "refs")},
                {"url", data_member(data, "origin")}};
  }
  if (action == "extract") {
    auto selector = required_text(params, "selector");
    if (!selector) return json{{"text", nullptr}, {"html", nullptr}};
    json out = TRY(agent_browser_get_text(client, *selector));
    if (auto html = agent_browser_get_html(client, *selector)) out["html"] = (*html)["html"];
    return out;
  }
  if (action == "screenshot" || action == "capture")
    return screenshot_into_step_folder(client, bool_or(params, "fullPage", false));
  if (action == "close_tab") return agent_browser_close_all(client);
  return fail(no_agent_equivalent(action));
}

}  // namespace torvanel::browser
