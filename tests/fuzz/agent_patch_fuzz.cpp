// The agent's multi-file patch text, written by a model: whatever it parses to is never empty,
// and written back as patch text (each hunk as its removed then its added lines) it parses to
// the same operations.
#include <string>

#include "fuzz_support.hpp"
#include "modules/harness/patch/patch_format.hpp"

using namespace torvanel;
using harness::PatchOperation;

namespace {

std::string write_patch(const std::vector<PatchOperation>& ops) {
  std::string out = "*** Begin Patch\n";
  for (const auto& op : ops) {
    switch (op.kind) {
      case PatchOperation::Kind::Add: {
        out += "*** Add File: " + op.path + "\n";
        // The content is its lines joined by "\n", with one more after a non-empty result.
        std::string_view content = op.content;
        if (!content.empty()) {
          content.remove_suffix(1);
          while (true) {
            auto nl = content.find('\n');
            out += "+" + std::string(content.substr(0, nl)) + "\n";
            if (nl == std::string_view::npos) break;
            content.remove_prefix(nl + 1);
          }
        }
        break;
      }
      case PatchOperation::Kind::Remove: out += "*** Delete File: " + op.path + "\n"; break;
      case PatchOperation::Kind::Update:
        out += "*** Update File: " + op.path + "\n";
        if (op.move_to) out += "*** Move to: " + *op.move_to + "\n";
        for (const auto& hunk : op.hunks) {
          out += "@@\n";
          for (const auto& line : hunk.old_lines) out += "-" + line + "\n";
          for (const auto& line : hunk.new_lines) out += "+" + line + "\n";
        }
        break;
    }
  }
  return out + "*** End Patch\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ops = harness::parse_patch(text);
  if (!ops) return 0;
  FUZZ_CHECK(!ops->empty());
  // A line of the patch that ends in "\r" before its "\n" loses it, so a value ending in "\r"
  // would not survive the trip; such inputs are only parsed.
  if (text.find('\r') != std::string_view::npos) return 0;
  const std::string written = write_patch(*ops);
  auto again = harness::parse_patch(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *ops);
  return 0;
}
