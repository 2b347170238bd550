#include "modules/harness/tools/spills.hpp"

#include <filesystem>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "modules/harness/journal/file_stem.hpp"
#include "modules/harness/redact/redact.hpp"

namespace torvanel::harness {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kIdChars = 80;
constexpr std::size_t kDistinctSuffixChars = 9;  // "-" and 8 hex digits
// A spill file is never larger than a tool's output could be; this only bounds a damaged one.
constexpr std::size_t kSpillFileLimit = std::size_t{1} << 30;

bool keeps(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

std::optional<fs::path> spill_folder(SpillStore& store) {
  std::lock_guard lock(store.dir_mutex);
  return store.dir;
}

fs::path spill_file(const fs::path& folder, const std::string& session, const std::string& spill_id) {
  return folder / session / (spill_id + ".txt");
}

}  // namespace

std::string sanitize_id_component(std::string_view text) {
  if (text.empty()) return "default";
  std::string out;
  std::size_t chars = 0;
  bool changed = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;  // the rest of a character already replaced
    if (chars == kIdChars) {
      changed = true;
      break;
    }
    const bool kept = c < 0x80 && keeps(c);
    out += kept ? static_cast<char>(c) : '_';
    changed |= !kept;
    ++chars;
  }
  if (!changed) return out;
  out.resize(std::min(out.size(), kIdChars - kDistinctSuffixChars));
  // distinct_stem adds the suffix because the cut text is no longer the id itself.
  return distinct_stem(std::move(out), text);
}

std::string spill_id_for(std::string_view tool_name, std::string_view call_id) {
  // Sanitised as one text, so the id itself is what read_spill_window finds unchanged.
  return sanitize_id_component(
      fmt::format("{}-{}", tool_name.empty() ? "default" : tool_name, call_id.empty() ? "default" : call_id));
}

SpillResult spill_tool_output(SpillStore& store, std::string_view session_id, std::string_view call_id,
                              std::string_view tool_name, std::string_view text, bool command_output) {
  std::string redacted = command_output ? redact_command_output(text) : redact_sensitive_text(text);
  const std::size_t total = utf8_scalar_count(redacted);
  if (total <= kSpillThresholdChars) return {std::move(redacted), std::nullopt, false};

  const std::string spill_id = spill_id_for(tool_name, call_id);
  const std::string session = sanitize_id_component(session_id);
  bool written = false;
  if (auto folder = spill_folder(store)) {
    (void)create_folders(*folder / session, 0700);
    written = write_file_atomic(spill_file(*folder, session, spill_id), redacted,
                                {.mode = 0600, .parents = ParentFolders::MustExist})
                  .has_value();
  }
  std::string preview =
      fmt::format("{}\n\n[... {} chars omitted; full output saved; call `read_spill` with spillId=\"{}\" ...]\n\n{}",
                  utf8_substr(redacted, 0, kSpillPreviewChars), total - 2 * kSpillPreviewChars, spill_id,
                  utf8_substr(redacted, total - kSpillPreviewChars));
  if (!written) {
    std::lock_guard lock(store.texts_mutex);
    if (store.texts.size() > kSpillMemoryEntries) store.texts.clear();
    store.texts[{session, spill_id}] = std::move(redacted);
  }
  return {std::move(preview), spill_id, true};
}

Result<std::string> read_spill_window(SpillStore& store, std::string_view session_id, std::string_view spill_id,
                                      std::size_t offset, std::size_t length) {
  const std::string session = sanitize_id_component(session_id);
  const std::string id = sanitize_id_component(spill_id);
  std::optional<std::string> text;
  if (auto folder = spill_folder(store)) {
    const fs::path file = spill_file(*folder, session, id);
    std::error_code ec;
    if (fs::exists(file, ec)) text = TRY(read_file_limited(file, kSpillFileLimit));
  }
  if (!text) {
    std::lock_guard lock(store.texts_mutex);
    auto it = store.texts.find({session, id});
    if (it != store.texts.end()) text = it->second;
  }
  if (!text) return fail(fmt::format("spill `{}` not found for session `{}`", id, session));
  const std::size_t total = utf8_scalar_count(*text);
  if (offset >= total) return fmt::format("[spill {}: offset {} >= total {} chars]", id, offset, total);
  length = std::clamp(length, kSpillWindowMinChars, kSpillWindowMaxChars);
  const std::size_t end = offset + std::min(length, total - offset);
  return fmt::format("[spill {}: chars {}..{} of {}]\n{}", id, offset, end, total,
                     utf8_substr(*text, offset, end - offset));
}

}  // namespace torvanel::harness
