// The element and form handlers: typing by selector, extraction, reading the page, eval,
// selects and uploads.
#include <sys/stat.h>

#include <fmt/format.h>

#include "modules/browser/action_steps.hpp"
#include "modules/browser/actions.hpp"
#include "modules/browser/params.hpp"
#include "modules/security/path_policy.hpp"

namespace torvanel::browser {

namespace {

using namespace steps;
using std::chrono::seconds;

// {"text", "html"} of an extract value: the text whole, the markup capped.
json text_and_html(const json& value) {
  return json{{"text", string_member(value, "text")}, {"html", cap_text(string_member(value, "html"), kHtmlCap)}};
}

// The integer node id of a DOM reply's member, when it is one.
std::optional<std::int64_t> node_id(const json& value) {
  return value.is_object() ? param_int(value, "nodeId") : std::nullopt;
}

// The refusal of one upload path, checked before the browser is asked anything.
std::optional<std::string> upload_path_refusal(const std::string& path, const ActionEnv& env) {
  // The absolute test comes before stat, which would otherwise look a relative path up in this
  // process's own working directory.
  if (!path.starts_with('/')) return "upload: path must be absolute: " + path;
  struct stat st {};
  // stat follows symbolic links, so a link whose target is gone is refused here. Every other stat
  // failure, such as a folder that may not be searched, gets the same message.
  if (::stat(path.c_str(), &st) != 0) return "upload: file does not exist: " + path;
  // The page may send whatever it is handed anywhere: only what the agent could read itself,
  // inside the authorised workspace, goes to it.
  if (!env.registry) return std::string("upload: ") + std::string(harness::kOutsideAuthorizedWorkspace) + path;
  // The policy's own reason is passed on behind the "upload: " prefix. This test needs the
  // registry, so without one the path has already been refused above.
  if (auto refusal = harness::check_path_shareable(path, *env.registry)) return "upload: " + *refusal;
  return std::nullopt;
}

}  // namespace

// Selector and text enter the script through js_string, as string arguments of the call and not as
// code. A missing text becomes an empty string and is still sent; only a missing selector is
// refused.
Result<json> action_type(BrowserSession& session, const json& params) {
  auto selector = param_str(params, {"selector"});
  if (!selector) return fail("type: missing selector");
  const std::string text = param_str(params, {"text"}).value_or("");
  // TRY leaves the function when the page call fails, so url_result runs only after the value was
  // set.
  TRY(page_api(session, fmt::format("__tvnApi.setValueSel({}, {})", js_string(*selector), js_string(text)),
               seconds(20)));
  return url_result(session);
}

// An error the page script reports is not a failed Result: it comes back as a successful value
// with an "error" member, so callers have to look inside. Failed Results are left for a missing
// tab or a page call that did not work.
Result<json> action_extract(BrowserSession& session, const json& params) {
  TRY(active_tab_session(session));
  // Read here only to be echoed in an error reply; the script's own argument is built by
  // selector_argument.
  auto selector = param_str(params, {"selector"});
  json value = TRY(page_api(session, "__tvnApi.extract(" + selector_argument(params) + ")", seconds(20)));
  // The refresh stands before the error test, so it also happens when the page reports an error.
  refresh_active(session);
  if (value.is_object())
    if (auto it = value.find("error"); it != value.end() && it->is_string()) {
      json out{{"error", *it}};
      if (selector) out["selector"] = *selector;
      return out;
    }
  json out = text_and_html(value);
  if (value.is_object()) {
    // "outer" and "count" are copied only when the page gave them with the right type, so a reader
    // must expect either to be absent.
    if (auto it = value.find("outer"); it != value.end() && it->is_string())
      out["outer"] = cap_text(it->get_ref<const std::string&>(), kHtmlCap);
    if (auto count = param_int(value, "count")) out["count"] = *count;
  }
  return out;
}

// The tab's session id is fetched once and used for all three evaluations, so they go to the same
// tab. They run one after the other, so a page that changes in between can give text and elements
// from different moments. One failure drops the whole reply.
Result<json> action_read_page(BrowserSession& session, const json&) {
  auto [session_id, index] = TRY(active_tab_session(session));
  (void)index;
  json meta = TRY(page_evaluate(*session.cdp, session_id, kMetaExpression, seconds(10)));
  json extract = TRY(eval_page_api(*session.cdp, session_id, "__tvnApi.extract(null)", seconds(20)));
  json elements = TRY(eval_page_api(*session.cdp, session_id, "__tvnApi.snapshot(500)", seconds(20)));
  refresh_active(session);
  json out = text_and_html(extract);
  out["url"] = member_or_null(meta, "url");
  out["title"] = member_or_null(meta, "title");
  out["elements"] = std::move(elements);
  return out;
}

// The script may come under any of three parameter names and is passed on unquoted, because here
// the text itself is the code to run.
Result<json> action_eval(BrowserSession& session, const json& params) {
  auto expression = param_str(params, {"js", "script", "expression"});
  if (!expression) return fail("eval: missing js");
  auto [session_id, index] = TRY(active_tab_session(session));
  (void)index;
  json value = TRY(page_evaluate(*session.cdp, session_id, *expression, seconds(40)));
  // The refresh stands between the script and active_tab_url, so the url is read after whatever
  // the script did.
  refresh_active(session);
  return json{{"result", std::move(value)}, {"url", active_tab_url(session)}};
}

Result<json> action_select(BrowserSession& session, const json& params) {
  auto index = param_int(params, "index");
  if (!index) return fail("select: missing index");
  // A missing value is sent as an empty string, whereas action_pick_option refuses a missing
  // label.
  const std::string value = param_str(params, {"value"}).value_or("");
  json chosen =
      TRY(page_api(session, fmt::format("__tvnApi.selectValue({}, {})", *index, js_string(value)), seconds(15)));
  return json{{"value", std::move(chosen)}};
}

Result<json> action_list_options(BrowserSession& session, const json& params) {
  auto index = param_int(params, "index");
  if (!index) return fail("list_options: missing index");
  json options = TRY(page_api(session, fmt::format("__tvnApi.listOptions({})", *index), seconds(15)));
  return json{{"options", std::move(options)}};
}

// Works like action_select but hands the page an option's text instead of its value. Both index
// and text are required before the page is called.
Result<json> action_pick_option(BrowserSession& session, const json& params) {
  auto index = param_int(params, "index");
  if (!index) return fail("pick_option: missing index");
  auto label = param_str(params, {"optionText", "option"});
  if (!label) return fail("pick_option: missing optionText");
  json chosen =
      TRY(page_api(session, fmt::format("__tvnApi.pickOption({}, {})", *index, js_string(*label)), seconds(15)));
  return json{{"value", std::move(chosen)}};
}

// Works in two stages: first the parameters and every path are checked, then the browser is asked
// for the input element and given the files. One refused path refuses the whole upload, so no part
// of the list is ever sent alone.
Result<json> action_upload(BrowserSession& session, const json& params, const ActionEnv& env) {
  auto index = param_int(params, "index");
  if (!index) return fail("upload: missing index");
  // contains is false for an absent key and for params that is no object, so the const subscript
  // after it always finds its member.
  if (!params.contains("filePaths") || !params["filePaths"].is_array()) return fail("upload: missing filePaths");
  json paths = json::array();
  // Items that are not strings are dropped without an error: ["/a", 5] goes on as ["/a"], while
  // [5] ends up empty and is refused below. The get_ref calls further down rely on only strings
  // being left.
  for (const auto& item : params["filePaths"])
    if (item.is_string()) paths.push_back(item);
  if (paths.empty()) return fail("upload: filePaths must be a non-empty list");
  for (const auto& path : paths)
    if (auto refusal = upload_path_refusal(path.get_ref<const std::string&>(), env)) return fail(std::move(*refusal));

  auto [session_id, tab] = TRY(active_tab_session(session));
  (void)tab;
  // DOM.querySelector searches below a node id, so the document root is fetched first. Node ids
  // belong to the DevTools session that gave them, which is why all three calls use the same
  // session_id.
  json document = TRY(cdp_call(*session.cdp, "DOM.getDocument", json::object(), session_id, seconds(15)));
  const auto root = document.is_object() && document.contains("root") ? node_id(document["root"]) : std::nullopt;
  if (!root) return fail("upload: DOM.getDocument returned no root");
  // The input is found by its data-tvn-idx attribute: index 7 gives [data-tvn-idx="7"]. The index
  // is an integer, so it needs no escaping inside the selector.
  json found = TRY(cdp_call(*session.cdp, "DOM.querySelector",
                            json{{"nodeId", *root}, {"selector", fmt::format("[data-tvn-idx=\"{}\"]", *index)}},
                            session_id, seconds(15)));
  const auto input = node_id(found);
  // DevTools answers a selector without a match with node id 0, so 0 is refused just like a
  // missing id.
  if (!input || *input == 0) return fail(fmt::format("upload: no file input at index {}", *index));
  // The request takes a copy of paths, because the reply below still moves the list out.
  TRY(cdp_call(*session.cdp, "DOM.setFileInputFiles", json{{"files", paths}, {"nodeId", *input}}, session_id,
               seconds(30)));
  return json{{"filePaths", std::move(paths)}};
}

}  // namespace torvanel::browser
