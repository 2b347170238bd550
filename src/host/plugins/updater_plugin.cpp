// plugin:updater — check, download, install, download_and_install.
#include <filesystem>

#include "host/app_config.hpp"
#include "host/plugins/plugin_rows.hpp"
#include "host/plugins/updater.hpp"

namespace torvanel::host::plugins {

namespace {

// What one check leaves behind for later download and install calls. The offer is filled in before
// the object is shared and is only read afterwards; `package` stays nullopt until a download has
// completed. The mutex covers commands working on the same update at once.
struct PendingUpdate {
  std::mutex mutex;
  UpdateOffer offer;
  std::optional<std::vector<std::uint8_t>> package;
};

Result<std::filesystem::path> running_program() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec.value()));
  return exe;
}

// Fetches the package while reporting to the page. The lock is taken only to copy the url and to
// store the result, not during the transfer, so another command on this update is not held up by
// the network. A failed transfer returns early, sends no "Finished" and leaves `package` as it
// was.
Status download(PendingUpdate& update, const Channel& events) {
  auto send = [&](json message) {
    if (events) events.send(std::move(message));
  };
  DownloadProgress progress{[&](std::optional<std::uint64_t> length) {
                              send(json{{"event", "Started"}, {"data", {{"contentLength", or_null<json>(length)}}}});
                            },
                            [&](std::uint64_t n) {
                              send(json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
                            }};
  std::string url;
  {
    std::lock_guard lock(update.mutex);
    url = update.offer.url;
  }
  auto package = TRY(download_package(url, progress));
  send(json{{"event", "Finished"}});
  std::lock_guard lock(update.mutex);
  update.package = std::move(package);
  return ok();
}

Status install(PendingUpdate& update) {
  std::vector<std::uint8_t> package;
  std::string signature;
  {
    // Bytes and signature are copied out together so that verifying and writing the file run
    // without the lock.
    std::lock_guard lock(update.mutex);
    if (!update.package) return fail("the update has not been downloaded");
    package = *update.package;
    signature = update.offer.signature;
  }
  return install_package(package, signature, updater_settings(), TRY(running_program()));
}

}  // namespace

namespace {

// Looks the update up by window label and rid, the same pair check registered it with.
Result<std::shared_ptr<PendingUpdate>> pending(PluginContext& c, const Invocation& inv) {
  return c.resources.get<PendingUpdate>(inv.window_label, TRY(inv.arg<std::uint64_t>("rid")));
}

// Without "onEvent" the empty channel tests false in download, which then drops its events.
Result<Channel> events_of(const Invocation& inv) {
  if (!inv.args().contains("onEvent")) return Channel{};
  return inv.channel("onEvent");
}

}  // namespace

namespace updater_ops {

// Answers null when there is nothing newer, and then registers no resource. Otherwise the returned
// rid is what the page passes to the other operations.
Result<json> check(PluginContext& c, const Invocation& inv) {
  auto manifest = TRY(fetch_manifest(updater_settings().endpoint));
  auto offer = TRY(read_manifest(manifest, kProductVersion));
  if (!offer) return json(nullptr);
  auto update = std::make_shared<PendingUpdate>();
  update->offer = *offer;
  auto rid = c.resources.add(inv.window_label, update);
  return json{{"rid", rid},
              {"currentVersion", std::string(kProductVersion)},
              {"version", offer->version},
              {"date", or_null<json>(offer->date)},
              {"body", or_null<json>(offer->notes)},
              {"rawJson", offer->raw}};
}

Result<json> download(PluginContext& c, const Invocation& inv) {
  auto update = TRY(pending(c, inv));
  TRY_STATUS(plugins::download(*update, TRY(events_of(inv))));
  return json(nullptr);
}

Result<json> install(PluginContext& c, const Invocation& inv) {
  TRY_STATUS(plugins::install(*TRY(pending(c, inv))));
  return json(nullptr);
}

// A failed download returns before install is reached.
Result<json> download_and_install(PluginContext& c, const Invocation& inv) {
  auto update = TRY(pending(c, inv));
  TRY_STATUS(plugins::download(*update, TRY(events_of(inv))));
  TRY_STATUS(plugins::install(*update));
  return json(nullptr);
}

}  // namespace updater_ops

}  // namespace torvanel::host::plugins
