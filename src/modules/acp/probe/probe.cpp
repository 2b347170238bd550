/*
 * Starts an agent, shakes hands and opens a throw-away session to learn whether it is usable, with
 * an optional sign-in step in between. The two command functions look the agent up with
 * find_agent, run the matching blocking function and write its AcpProbeResult as JSON. Agent
 * errors travel as text, and that text decides the outcome: the prefix "auth_required" sets the
 * sign-in flag, and in a probe "timed out" while opening the session counts as a pass.
 */
#include "modules/acp/probe/probe.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "core/text.hpp"
#include "modules/acp/registry/registry.hpp"

namespace torvanel::acp {

namespace {

bool begins_with_auth_required(std::string_view text) { return text.starts_with("auth_required"); }

AcpProbeResult failed(std::string agent_id, std::string error, std::vector<AcpAuthMethod> methods = {}) {
  AcpProbeResult r;
  r.agent_id = std::move(agent_id);
  // Read before `error` is moved from below; swapping the two would test an emptied string.
  r.needs_auth = begins_with_auth_required(error);
  r.auth_methods = std::move(methods);
  r.error = std::move(error);
  return r;
}

AcpProbeResult succeeded(std::string agent_id, const json& initialize, std::vector<AcpAuthMethod> methods) {
  AcpProbeResult r;
  r.ok = true;
  r.agent_id = std::move(agent_id);
  r.auth_methods = std::move(methods);
  if (initialize.is_object()) {
    if (auto it = initialize.find("protocolVersion"); it != initialize.end()) {
      // Unsigned and non-negative signed integers are both taken; a negative number, a fraction or
      // a string leaves the version absent.
      if (it->is_number_unsigned()) r.protocol_version = it->get<std::uint64_t>();
      else if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        r.protocol_version = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    if (auto it = initialize.find("agentInfo"); it != initialize.end()) r.agent_info = *it;
    if (auto it = initialize.find("agentCapabilities"); it != initialize.end()) r.capabilities = *it;
  }
  return r;
}

// A folder we may use: a real folder (not a link), ours, mode 0700.
bool private_folder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  // lstat does not follow links, so a link fails the directory test even if it leads to a folder
  // of ours. The mask takes in the setuid, setgid and sticky bits, so 02700 is refused just as
  // 0755 is.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

std::string temp_base() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? std::string(tmp) : std::string("/tmp");
}

}  // namespace

// Only a non-blank string `id` is required. With {"id": " key "} the id and name both become "key"
// and the type "agent"; a blank description is dropped, and args that are not strings are skipped.
std::optional<AcpAuthMethod> parse_auth_method(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("id");
  if (id == value.end() || !id->is_string()) return std::nullopt;
  std::string trimmed(trim_whitespace(id->get_ref<const std::string&>()));
  if (trimmed.empty()) return std::nullopt;
  AcpAuthMethod m;
  m.id = trimmed;
  auto name = value.find("name");
  m.name = name != value.end() && name->is_string() ? name->get<std::string>() : trimmed;
  if (auto d = value.find("description");
      d != value.end() && d->is_string() && !trim_whitespace(d->get_ref<const std::string&>()).empty())
    m.description = d->get<std::string>();
  auto type = value.find("type");
  m.type = type != value.end() && type->is_string() ? type->get<std::string>() : std::string("agent");
  if (auto args = value.find("args"); args != value.end() && args->is_array())
    for (const auto& a : *args)
      if (a.is_string()) m.args.push_back(a.get<std::string>());
  return m;
}

std::vector<AcpAuthMethod> parse_auth_methods(const json& initialize_result) {
  std::vector<AcpAuthMethod> out;
  if (!initialize_result.is_object()) return out;
  auto it = initialize_result.find("authMethods");
  if (it == initialize_result.end() || !it->is_array()) return out;
  for (const auto& value : *it)
    if (auto m = parse_auth_method(value)) out.push_back(std::move(*m));
  return out;
}

ordered_json write_probe_result(const AcpProbeResult& r) {
  ordered_json out;
  out["ok"] = r.ok;
  out["agentId"] = r.agent_id;
  if (r.protocol_version) out["protocolVersion"] = *r.protocol_version;
  // Dumping and parsing again carries the value over from json to ordered_json.
  if (r.agent_info) out["agentInfo"] = ordered_json::parse(r.agent_info->dump());
  if (r.capabilities) out["capabilities"] = ordered_json::parse(r.capabilities->dump());
  out["needsAuth"] = r.needs_auth;
  ordered_json methods = ordered_json::array();
  for (const auto& m : r.auth_methods) {
    ordered_json one;
    one["id"] = m.id;
    one["name"] = m.name;
    if (m.description) one["description"] = *m.description;
    one["type"] = m.type;
    if (!m.args.empty()) one["args"] = m.args;
    methods.push_back(std::move(one));
  }
  out["authMethods"] = std::move(methods);
  if (r.error) out["error"] = *r.error;
  return out;
}

// The error of the request is handed on as it came, because the probe looks for "auth_required"
// and "timed out" in it.
Result<std::string> acp_new_session(AcpClient& client, const std::string& cwd, std::uint64_t timeout_secs) {
  json answer =
      TRY(acp_client_request(client, "session/new", json{{"cwd", cwd}, {"mcpServers", json::array()}}, timeout_secs));
  if (answer.is_object())
    if (auto it = answer.find("sessionId"); it != answer.end() && it->is_string()) return it->get<std::string>();
  return fail("ACP session/new returned no sessionId");
}

// With neither XDG_RUNTIME_DIR nor TMPDIR set, user id 1000 gets /tmp/torvanel-acp-probe-1000. The
// result of mkdir is not needed, since private_folder judges whatever is at the path afterwards.
std::string acp_probe_cwd() {
  std::string path;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    path = std::string(runtime) + "/torvanel-acp-probe";
  else path = fmt::format("{}/torvanel-acp-probe-{}", temp_base(), ::geteuid());
  ::mkdir(path.c_str(), 0700);  // an existing one is checked below, never changed
  if (private_folder(path)) return path;
  std::string pattern = temp_base() + "/torvanel-acp-probe-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so `pattern` then holds the real path.
  // If it fails, the temp folder itself is the last resort.
  if (::mkdtemp(pattern.data())) return pattern;
  return std::filesystem::temp_directory_path().string();
}

AcpProbeResult probe_agent_blocking(const AcpAgentEntry& entry, const AcpProbeLimits& limits) {
  auto connected = acp_client_connect(entry, std::nullopt, limits.connect);
  if (!connected) return failed(entry.id, connected.error());
  auto methods = parse_auth_methods(connected->initialize);
  auto session = acp_new_session(*connected->client, acp_probe_cwd(), limits.probe_session_secs);
  // The session was only a test, so the agent is stopped before the outcome is judged; the
  // handshake answer read below is held in `connected`.
  acp_stop_client(*connected->client);
  if (session) return succeeded(entry.id, connected->initialize, std::move(methods));
  const std::string& e = session.error();
  // Checked ahead of the timeout, so an error that starts with "auth_required" asks for a sign-in
  // even if it also mentions a timeout.
  if (begins_with_auth_required(e)) return failed(entry.id, e, std::move(methods));
  // An agent that shook hands but is slow to open a session passes.
  if (e.find("timed out") != std::string::npos) return succeeded(entry.id, connected->initialize, std::move(methods));
  return failed(entry.id, e, std::move(methods));
}

// The sign-in counts only once a session opens on the same connection. Unlike in the probe, a
// session that times out here is a failure.
AcpProbeResult authenticate_agent_blocking(const AcpAgentEntry& entry, const std::string& method_id,
                                           const AcpProbeLimits& limits) {
  auto connected = acp_client_connect(entry, std::nullopt, limits.connect);
  if (!connected) return failed(entry.id, connected.error());
  auto methods = parse_auth_methods(connected->initialize);
  auto signed_in =
      acp_client_request(*connected->client, "authenticate", json{{"methodId", method_id}}, limits.authenticate_secs);
  // No session is tried after a refused sign-in, so this early return has to stop the client
  // itself.
  if (!signed_in) {
    acp_stop_client(*connected->client);
    return failed(entry.id, signed_in.error(), std::move(methods));
  }
  auto session = acp_new_session(*connected->client, acp_probe_cwd(), limits.sign_in_session_secs);
  acp_stop_client(*connected->client);
  if (!session) return failed(entry.id, session.error(), std::move(methods));
  return succeeded(entry.id, connected->initialize, std::move(methods));
}

namespace {

struct Found {
  std::string agent_id;
  std::optional<AcpAgentEntry> entry;
  AcpProbeLimits limits;
};

Result<Found> find_agent(const host::Invocation& inv) {
  auto registry = TRY(inv.state<AcpRegistry>());
  Found found{TRY(inv.arg<std::string>("agentId")), std::nullopt, {}};
  registry->ensure_agents_path();
  found.entry = registry->find_acp_agent(found.agent_id);
  // Only the connect limits come from the registry; the others keep their defaults of 10, 300 and
  // 30 seconds.
  found.limits.connect = registry->limits();
  return found;
}

AcpProbeResult unknown_agent(std::string id) {
  AcpProbeResult r;
  r.agent_id = std::move(id);
  r.error = std::string(kUnknownAgentProbe);
  return r;
}

}  // namespace

// An unknown agent or an exception from the probe is answered as an ordinary result with ok false
// and an error text. The command itself fails only when find_agent does, for example on a missing
// argument.
Result<ordered_json> acp_probe_agent(const host::Invocation& inv) {
  Found found = TRY(find_agent(inv));
  if (!found.entry) return write_probe_result(unknown_agent(found.agent_id));
  try {
    return write_probe_result(probe_agent_blocking(*found.entry, found.limits));
  } catch (const std::exception& e) {
    AcpProbeResult r;
    r.agent_id = found.agent_id;
    r.error = e.what();
    return write_probe_result(r);
  }
}

// A missing methodId fails the command, while a blank one gives a result with ok false. The agent
// is checked before the blank method, so an unknown agent is reported first. An exception fails
// the command here, where acp_probe_agent would put it in the result.
Result<ordered_json> acp_authenticate(const host::Invocation& inv) {
  auto method = TRY(inv.arg<std::string>("methodId"));
  Found found = TRY(find_agent(inv));
  if (!found.entry) return write_probe_result(unknown_agent(found.agent_id));
  std::string trimmed(trim_whitespace(method));
  if (trimmed.empty()) {
    AcpProbeResult r;
    r.agent_id = found.agent_id;
    r.error = std::string(kAuthMethodRequired);
    return write_probe_result(r);
  }
  try {
    return write_probe_result(authenticate_agent_blocking(*found.entry, trimmed, found.limits));
  } catch (const std::exception& e) {
    return fail(fmt::format("Sign-in task failed: {}", e.what()));
  }
}

}  // namespace torvanel::acp
