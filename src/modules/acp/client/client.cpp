/*
 * Runs the client side of an ACP connection, from launching the agent's process to stopping it.
 * acp_client_start makes the client and its reader thread, and acp_client_initialize must then
 * succeed before acp_client_connect hands the connection out. Requests wait in pending_ for the
 * reader to deliver their responses, while updates go to the turn in active_turn_, which
 * turn_mutex_ guards. Failure and shutdown both end in acp_stop_client.
 */
#include "modules/acp/client/client.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/threads.hpp"
#include "modules/acp/normalize/normalize.hpp"
#include "modules/acp/permission/permission.hpp"
#include "modules/acp/registry/registry.hpp"

namespace torvanel::acp {

AcpClient::AcpClient(std::shared_ptr<mcp::StdioPeer> peer, AcpLimits limits)
    : peer_(std::move(peer)), limits_(limits) {}

AcpClient::~AcpClient() {
  // The peer goes first: its end ends the reader's stream.
  peer_.reset();
  if (!reader_.joinable()) return;
  // The reader may hold the last reference for a moment, so this destructor can run on the reader
  // thread. A thread cannot join itself, hence the detach.
  if (reader_.get_id() == std::this_thread::get_id()) reader_.detach();
  else reader_.join();
}

// This and the three forwarders below dereference peer_ unchecked: the constructor needs a
// non-null peer, and only the destructor resets it.
Status AcpClient::send(const json& message) { return mcp::send_peer_message(*peer_, message); }

void AcpClient::kill() { mcp::terminate_peer(*peer_); }

bool AcpClient::is_alive() { return !mcp::peer_has_exited(*peer_); }

pid_t AcpClient::pid() const { return peer_->pid(); }

void AcpClient::set_active_turn(AcpActiveTurn turn) {
  // Locals are destroyed in reverse order, so declaring this before the lock is what frees the old
  // turn after the unlock. With the two lines swapped, a callable whose destructor reached the
  // turn slot would deadlock.
  std::optional<AcpActiveTurn> replaced;  // its callables are let go outside the lock
  std::lock_guard lock(turn_mutex_);
  replaced = std::exchange(active_turn_, std::move(turn));
}

void AcpClient::clear_active_turn() {
  std::optional<AcpActiveTurn> cleared;
  std::lock_guard lock(turn_mutex_);
  cleared = std::exchange(active_turn_, std::nullopt);
}

// Hands out a copy, so the caller can use the turn without the lock, and its callables stay valid
// after the slot is emptied.
std::optional<AcpActiveTurn> AcpClient::active_turn() const {
  std::lock_guard lock(turn_mutex_);
  return active_turn_;
}

void AcpClient::start_reader(ChannelReceiver<json> incoming) {
  // A weak reference, since a strong one in the reader would keep the client alive as long as its
  // own thread runs. shared_from_this needs a shared_ptr owner, so this cannot move into the
  // constructor.
  std::weak_ptr<mcp::rpc::ReaderOwner> owner = std::static_pointer_cast<mcp::rpc::ReaderOwner>(shared_from_this());
  reader_ = threads::start("torvanel-acp-client", [incoming = std::move(incoming), owner](std::stop_token) mutable {
    mcp::rpc::read_messages(incoming, owner, mcp::rpc::kAcpDialect);
  });
}

void AcpClient::on_request(const json& id, const std::string& method, const json& message) {
  if (method == "session/request_permission") {
    auto params = message.find("params");
    // A request without params reaches the handler as null.
    acp_handle_permission_request(*this, id, params != message.end() ? *params : json(nullptr));
    return;
  }
  (void)send(mcp::rpc::refusal_message(id, method, mcp::rpc::kAcpDialect));
}

void AcpClient::on_notification(const std::string& method, const json& message) {
  if (method != "session/update") return;
  // Stays null when params is missing, is no object or has no "update"; the normalizer still gets
  // it.
  json update;
  if (auto params = message.find("params"); params != message.end() && params->is_object())
    if (auto it = params->find("update"); it != params->end()) update = *it;
  // The lock is held while the parts go out, so a turn that ends meanwhile gets none after
  // its slot was emptied. Sinks never take this lock.
  std::lock_guard lock(turn_mutex_);
  // With no turn running, an update is dropped, not kept for the next one.
  if (!active_turn_) return;
  for (const auto& part : acp_normalize_update(update, active_turn_->turn_id)) active_turn_->sink(part);
}

std::optional<std::string> AcpClient::stream_end_text() {
  // Set before the text is returned, so whoever is woken by that text already finds the connection
  // marked as not reusable.
  closed = true;
  return std::string(kAgentExited);
}

Result<std::shared_ptr<AcpClient>> acp_client_start(const AcpAgentEntry& entry, const std::optional<std::string>& cwd,
                                                    const AcpLimits& limits) {
  auto spawned = mcp::spawn_stdio_peer(entry.command, entry.args, entry.env, cwd, limits.peer);
  if (!spawned) return fail(fmt::format("failed to launch ACP agent `{}`: {}", entry.name, spawned.error()));
  // The shared_ptr must exist before start_reader, which calls shared_from_this.
  auto client = std::make_shared<AcpClient>(std::move(spawned->peer), limits);
  client->start_reader(std::move(spawned->incoming));
  return client;
}

Result<json> acp_client_initialize(AcpClient& client) {
  json params = {{"protocolVersion", kAcpProtocolVersion},
                 {"clientCapabilities", json::object()},
                 {"clientInfo", {{"name", kAcpClientName}, {"version", kAcpClientVersion}}}};
  auto initialized =
      acp_client_request(client, "initialize", std::move(params), client.limits().initialize_timeout_secs);
  if (!initialized) {
    // An agent that did not come up is stopped here: letting go of the connection alone
    // would leave a silent agent running until its input closes, if ever.
    acp_stop_client(client);
    return fail(std::move(initialized.error()));
  }
  return initialized;
}

Result<AcpConnection> acp_client_connect(const AcpAgentEntry& entry, const std::optional<std::string>& cwd,
                                         const AcpLimits& limits) {
  std::shared_ptr<AcpClient> client = TRY(acp_client_start(entry, cwd, limits));
  json initialized = TRY(acp_client_initialize(*client));
  return AcpConnection{std::move(client), std::move(initialized)};
}

// Takes a fresh id, waits in mcp::rpc::call and turns the outcome into one text. A 30 second limit
// passes as 30000 ms and, when it runs out during "initialize", reads "ACP `initialize` timed out
// after 30s".
Result<json> acp_client_request(AcpClient& client, std::string_view method, json params, std::uint64_t timeout_secs) {
  const std::uint64_t id = client.take_id();
  json request = mcp::rpc::request_message(id, method, std::move(params));
  auto outcome = mcp::rpc::call(
      client.pending(), id, request, [&client](const json& message) { return client.send(message); },
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(timeout_secs)));
  if (outcome) return std::move(*outcome);
  switch (outcome.error().kind) {
    case mcp::rpc::CallFailure::Kind::WriteFailed:
      return fail(fmt::format("ACP `{}` write failed: {}", method, outcome.error().text));
    case mcp::rpc::CallFailure::Kind::TimedOut:
      return fail(fmt::format("ACP `{}` timed out after {}s", method, timeout_secs));
    // Leaves the switch for the last return, which passes the text on without the "ACP" prefix.
    case mcp::rpc::CallFailure::Kind::Answered: break;
  }
  return fail(std::move(outcome.error().text));
}

void acp_stop_client(AcpClient& client) {
  // Marked before the kill, so a thread that notices the agent's end already sees the flag.
  client.closed = true;
  client.kill();
}

void acp_close_all_clients(AcpRegistry& registry) {
  // Slots without a client are skipped.
  for (auto& client : registry.take_all_clients())
    if (client) acp_stop_client(*client);
}

}  // namespace torvanel::acp
