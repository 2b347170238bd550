// Turn events and stream parts on one sink.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "modules/harness/loop_driver/turn_events.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

// Keeps each delivered object as its dumped text. The callback holds a pointer to this object, so
// a Collected has to outlive the sinks and step states made from it. The dump puts keys in sorted
// order, which is why the expected lines read delta, id, type whatever order they were built in.
struct Collected {
  std::mutex mutex;
  std::vector<std::string> lines;
  TurnSink sink() {
    return TurnSink([this](const json& o) {
      std::lock_guard lock(mutex);
      lines.push_back(o.dump());
    });
  }
};

TEST(StreamParts, DeltasBecomeTheStepsParts) {
  // Reasoning between two text deltas leaves the text part open: "lo" ends rsn-0 but sends no
  // second text-start. A tool input does end the text part, so "more" has to open one again, under
  // the same id txt-0.
  Collected got;
  auto step = StreamPartState::for_step(true, 0, got.sink());
  emit_stream_delta_parts(step, TextDelta{"Hel"});
  emit_stream_delta_parts(step, ReasoningDelta{"think"});
  emit_stream_delta_parts(step, TextDelta{"lo"});
  emit_stream_delta_parts(step, ToolInputStart{"c1", "grep"});
  emit_stream_delta_parts(step, TextDelta{"more"});
  close_stream_parts(step);
  EXPECT_EQ(got.lines, (std::vector<std::string>{
                           R"({"id":"txt-0","type":"text-start"})",
                           R"({"delta":"Hel","id":"txt-0","type":"text-delta"})",
                           R"({"id":"rsn-0","type":"reasoning-start"})",
                           R"({"delta":"think","id":"rsn-0","type":"reasoning-delta"})",
                           R"({"id":"rsn-0","type":"reasoning-end"})",
                           R"({"delta":"lo","id":"txt-0","type":"text-delta"})",
                           R"({"id":"txt-0","type":"text-end"})",
                           R"({"toolCallId":"c1","toolName":"grep","type":"tool-input-start"})",
                           R"({"id":"txt-0","type":"text-start"})",
                           R"({"delta":"more","id":"txt-0","type":"text-delta"})",
                           R"({"id":"txt-0","type":"text-end"})",
                       }));
  EXPECT_TRUE(step.text_open);  // closing leaves the flags for the loop to read

  got.lines.clear();
  // The second argument becomes the id suffix, here rsn-2 and txt-2. This state is not closed, so
  // the last line is still the delta and not a text-end.
  auto third = StreamPartState::for_step(true, 2, got.sink());
  emit_stream_delta_parts(third, ReasoningDelta{"r"});
  emit_stream_delta_parts(third, TextDelta{"t"});
  EXPECT_EQ(got.lines.front(), R"({"id":"rsn-2","type":"reasoning-start"})");
  EXPECT_EQ(got.lines.back(), R"({"delta":"t","id":"txt-2","type":"text-delta"})");

  got.lines.clear();
  // With false as the first argument the state stays silent throughout: no text parts, no
  // tool-input-start, and nothing on closing.
  auto child = StreamPartState::for_step(false, 0, got.sink());
  emit_stream_delta_parts(child, TextDelta{"x"});
  emit_stream_delta_parts(child, ToolInputStart{"c", "n"});
  close_stream_parts(child);
  EXPECT_TRUE(got.lines.empty());
}

TEST(TurnEvents, JournaledBeforeTheSinkSeesThem) {
  testing::TempDir dir;
  JournalStore journal;
  journal.dir = dir.path();
  std::vector<std::size_t> seen_in_journal;
  // The callback counts the journal at the moment of delivery. Counts of 1 and 2 mean each event
  // was stored before the sink ran; delivering first would give 0 and 1.
  TurnSink sink([&](const json&) { seen_in_journal.push_back(read_session_journal(journal, "s", 0).size()); });
  emit_turn_event(journal, "s", sink, json{{"type", "start"}, {"provider", "p"}, {"model", "m"}});
  emit_turn_event(journal, "s", sink, json{{"type", "finish"}});
  EXPECT_EQ(seen_in_journal, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(read_session_journal(journal, "s", 0)[0].event.dump(), R"({"model":"m","provider":"p","type":"start"})");
}

TEST(TurnEvents, ConcurrentSendsArriveWhole) {
  // A delivery that writes an object in pieces, as a transport would: interleaving shows.
  std::string out;
  // This callback appends to out without a lock of its own, so it depends on the sink running one
  // delivery at a time. The yield at each comma invites a thread switch in the middle of an
  // object.
  TurnSink sink([&](const json& o) {
    std::string text = o.dump();
    for (char c : text) {
      out.push_back(c);
      if (c == ',') std::this_thread::yield();
    }
    out.push_back('\n');
  });
  std::vector<std::jthread> senders;
  for (int t = 0; t < 8; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) sink.send(json{{"type", "text-delta"}, {"id", t}, {"delta", i}});
    });
  // Destroying the jthreads joins them, so out is complete and no longer written when it is
  // parsed. Eight senders of 200 objects give the 1600 lines expected below.
  senders.clear();
  std::size_t lines = 0, start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    auto parsed = parse_json(std::string_view(out).substr(start, end - start));
    ASSERT_TRUE(parsed) << out.substr(start, end - start);
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 1600u);
}

}  // namespace
}  // namespace torvanel::harness
