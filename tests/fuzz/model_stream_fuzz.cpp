// The model client's reader of server-sent events, in both wire formats (the first byte
// picks the format and whether tools were offered). The same bytes cut into different
// pieces give the same answer and the same live deltas.
#include <string>
#include <variant>

#include "fuzz_support.hpp"
#include "modules/harness/llm/stream_reply.hpp"

using namespace torvanel;
using namespace torvanel::harness;

namespace {

struct Run {
  std::string deltas;  // every live delta, tagged
  std::optional<std::string> error;
  ModelReply reply;
};

Run run(WireFormat format, bool tools, const std::vector<std::string_view>& pieces) {
  Run out;
  StreamReplyParser parser(format, tools, [&](const StreamDelta& delta) {
    if (auto* t = std::get_if<TextDelta>(&delta)) out.deltas += "T" + std::string(t->text) + '\0';
    else if (auto* r = std::get_if<ReasoningDelta>(&delta)) out.deltas += "R" + std::string(r->text) + '\0';
    else if (auto* s = std::get_if<ToolInputStart>(&delta))
      out.deltas += "S" + std::string(s->id) + '\0' + std::string(s->name) + '\0';
  });
  for (auto piece : pieces) {
    auto fed = parser.feed(piece);
    if (!fed) {
      out.error = fed.error();
      return out;
    }
  }
  out.reply = parser.finish();
  return out;
}

bool same(const ModelReply& a, const ModelReply& b) {
  if (a.text != b.text || a.reasoning != b.reasoning || a.finish_reason != b.finish_reason ||
      a.input_tokens != b.input_tokens || a.output_tokens != b.output_tokens ||
      a.cache_read_tokens != b.cache_read_tokens || a.tool_calls.size() != b.tool_calls.size())
    return false;
  for (std::size_t i = 0; i < a.tool_calls.size(); ++i) {
    const auto &x = a.tool_calls[i], &y = b.tool_calls[i];
    if (x.id != y.id || x.name != y.name || x.arguments != y.arguments) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const auto mode = in.byte();
  const auto format = (mode & 1) ? WireFormat::Anthropic : WireFormat::OpenAiCompatible;
  const bool tools = mode & 2;
  const auto cuts = in.until('\x01');
  const auto body = in.rest();

  auto whole = run(format, tools, {body});
  // A "[DONE]" ends the reading of the piece it arrives in, so only a body without one reads
  // the same whatever its cuts.
  if (body.find("[DONE]") != std::string_view::npos) return 0;
  auto cut = run(format, tools, fuzz::pieces(body, cuts));
  FUZZ_CHECK(whole.error == cut.error);
  FUZZ_CHECK(whole.deltas == cut.deltas);
  if (!whole.error) FUZZ_CHECK(same(whole.reply, cut.reply));
  return 0;
}
