#include "modules/harness/jobs/store_file.hpp"

#include <exception>
#include <limits>
#include <mutex>
#include <set>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace torvanel::harness {

namespace fs = std::filesystem;

namespace {
// Far above 200 records of any sensible size; a larger file is not ours to parse.
constexpr std::size_t kStoreFileLimit = 64u << 20;

// Damaged files left in place by their read, set aside by the first save of their path.
std::mutex g_damaged_mutex;
std::set<fs::path> g_damaged;

void mark_damaged(const fs::path& path) {
  std::lock_guard lock(g_damaged_mutex);
  g_damaged.insert(path);
}

// True when the path was marked (the mark is taken away).
bool take_damaged(const fs::path& path) {
  std::lock_guard lock(g_damaged_mutex);
  return g_damaged.erase(path) > 0;
}
}  // namespace

std::optional<fs::path> job_store_folder() {
  fs::path local = app_dirs::local_data_dir();
  if (local.empty()) return std::nullopt;
  return local / "torvanel";
}

bool read_store_file(const fs::path& path, std::string_view log_target, std::string_view tag,
                     const std::function<Status(std::string_view)>& parse, SetAside when) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec)) || ec) return false;
  auto text = read_file_limited(path, kStoreFileLimit);
  if (!text) {
    // A folder or a device where the file should be is nothing a save could destroy.
    if (!fs::is_regular_file(path, ec)) return false;
  } else if (is_valid_utf8(*text)) {
    auto parsed = parse(*text);
    if (parsed) return true;
    log::get(log_target)->warn("{} ignoring unreadable registry: {}", tag, parsed.error());
  }
  if (when == SetAside::Now) (void)quarantine_corrupt(path);
  else mark_damaged(path);
  return false;
}

bool reread_store_file(StoreStamp& stamp, const fs::path& path, std::string_view log_target, std::string_view tag,
                       const std::function<Status(std::string_view)>& parse) {
  if (!stamp.taken() || !stamp.changed(path)) return false;
  stamp.take(path);
  (void)read_store_file(path, log_target, tag, parse, SetAside::BeforeNextSave);
  return true;
}

Status save_store_file(const fs::path& path, const ordered_json& list, std::string_view log_target,
                       std::string_view tag) {
  std::string bytes;
  try {
    bytes = dump_json_pretty(list);
  } catch (const std::exception& e) {
    log::get(log_target)->warn("{} could not serialize registry: {}", tag, e.what());
    return fail(e.what());
  }
  if (take_damaged(path)) (void)quarantine_corrupt(path);
  auto written = write_file_atomic(path, bytes, {.mode = 0600, .parents = ParentFolders::CreatePrivate});
  if (!written) log::get(log_target)->warn("{} could not persist registry: {}", tag, written.error());
  return written;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<std::uint64_t>::max();
  return out;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::numeric_limits<std::uint64_t>::max();
  return out;
}

std::uint64_t now_ms_unsigned() {
  auto now = now_unix_ms();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

}  // namespace torvanel::harness
