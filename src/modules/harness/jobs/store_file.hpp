#pragma once
// What the job and schedule stores share about their files: the folder they live in, the
// strict reader of a whole record array, the start-up read that sets a damaged file aside,
// and the save that writes a list copy through a temporary file and a rename.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"
#include "core/store_lock.hpp"

namespace torvanel::harness {

inline constexpr std::string_view kJobsLogTarget = "torvanel_lib::modules::harness::jobs";
inline constexpr std::string_view kScheduleLogTarget = "torvanel_lib::modules::harness::schedule";

// The folder of jobs.json, jobs/ and schedules.json: "torvanel" in the local-data folder;
// none when that cannot be resolved.
std::optional<std::filesystem::path> job_store_folder();

// A JSON array whose every element is an object read by R's table; the first error refuses
// the whole value.
template <jsonrecord::Described R>
Result<std::vector<R>> read_record_array(const json& value) {
  static constexpr auto kTable = json_fields(jsonrecord::Of<R>{});
  if (!value.is_array()) return fail(jsonread::invalid_type(value, "a sequence"));
  std::vector<R> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_object()) return fail(jsonread::invalid_type(item, fmt::format("struct {}", kTable.name)));
    out.push_back(TRY(jsonrecord::read<R>(item)));
  }
  return out;
}

// When a damaged file is set aside: at once, or by the first save_store_file of that path
// (the file stays where it is until something would overwrite it).
enum class SetAside : std::uint8_t { Now, BeforeNextSave };

// The read of one store file. A missing file gives none without a word. A file that is there
// but does not read (not UTF-8, too large, or refused by `parse`) gives none and is renamed
// "<name>.corrupt-<ms>" (when `when` says) so that no save destroys it; a refusal by `parse`
// also logs "<tag> ignoring unreadable registry: <error>" at warning level. `parse` takes the
// text and keeps what it read.
bool read_store_file(const std::filesystem::path& path, std::string_view log_target, std::string_view tag,
                     const std::function<Status(std::string_view)>& parse, SetAside when = SetAside::Now);

// Reads the file again, as read_store_file (a damaged one set aside by the next save), when
// `stamp` recorded it and it is no longer the file recorded (another process saved), taking
// the stamp first so that a file replaced meanwhile is read again next time. True when it
// was read again; `parse` then saw its text, unless it was missing or damaged. A stamp never
// recorded means the list is what the folder's owner put there (the start-up load records
// the file as it reads it).
bool reread_store_file(StoreStamp& stamp, const std::filesystem::path& path, std::string_view log_target,
                       std::string_view tag, const std::function<Status(std::string_view)>& parse);

// Writes `list` pretty-printed to `path` (0600, missing folders 0700), first setting aside a
// damaged file that read_store_file left in place; a failure logs
// "<tag> could not persist registry: <error>" at warning level and is answered.
Status save_store_file(const std::filesystem::path& path, const ordered_json& list, std::string_view log_target,
                       std::string_view tag);

// a × b and a + b held at the largest 64-bit value.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
// The clock as an unsigned count (0 for a time before the epoch).
std::uint64_t now_ms_unsigned();

}  // namespace torvanel::harness
