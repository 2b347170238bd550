#pragma once
// The six computer-use commands and their inner operations, which the agent's computer-use
// tool calls too, with the same arguments and answers. An inner operation resolves the
// target, applies its defaults and clamps and runs the worker; it blocks until the worker is
// done, so it runs on the blocking pool (the command rows are placed there). A worker that
// throws answers "computer_use: task crashed: " and what it threw.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "host/command.hpp"
#include "modules/computer_use/workers.hpp"

namespace torvanel::computer_use {

Result<std::vector<CuElement>> cu_find_impl(host::AppContext& app, std::optional<std::string> target, std::string query,
                                            std::optional<std::uint32_t> limit);
Result<json> cu_scroll_impl(host::AppContext& app, std::optional<std::string> target, std::int32_t x, std::int32_t y,
                            std::int32_t delta);
Result<json> cu_key_impl(host::AppContext& app, std::optional<std::string> target, std::string keys);
Result<json> cu_type_impl(host::AppContext& app, std::optional<std::string> target, std::string text);
Result<json> cu_click_impl(host::AppContext& app, std::optional<std::string> target, std::int32_t x, std::int32_t y,
                           std::optional<std::string> button, std::optional<std::uint32_t> click_count);
Result<CuScreenshot> cu_screenshot_impl(host::AppContext& app, std::optional<std::string> target,
                                        std::optional<bool> full_page);

// The answers' records, keys in their fixed order.
ordered_json cu_elements_json(const std::vector<CuElement>& elements);
ordered_json cu_screenshot_json(const CuScreenshot& shot);

Result<ordered_json> cu_find(const host::Invocation& inv);
Result<json> cu_scroll(const host::Invocation& inv);
Result<json> cu_key(const host::Invocation& inv);
Result<json> cu_type(const host::Invocation& inv);
Result<json> cu_click(const host::Invocation& inv);
Result<ordered_json> cu_screenshot(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 6> kComputerUseCommands{{
    {"cu_find", host::Placement::Pool, host::answer<cu_find>},
    {"cu_scroll", host::Placement::Pool, host::answer<cu_scroll>},
    {"cu_key", host::Placement::Pool, host::answer<cu_key>},
    {"cu_type", host::Placement::Pool, host::answer<cu_type>},
    {"cu_click", host::Placement::Pool, host::answer<cu_click>},
    {"cu_screenshot", host::Placement::Pool, host::answer<cu_screenshot>},
}};

}  // namespace torvanel::computer_use
