// The reader's two scanners over byte streams: the early-query filter and the agent signals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/pty/agent_signals.hpp"
#include "modules/pty/da_filter.hpp"
#include "modules/pty/output.hpp"

namespace torvanel::pty {
namespace {

// A view without a copy, so the string has to outlive the call it is passed to.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct Filtered {
  std::vector<std::string> batches;  // per read
  std::vector<std::string> answers;
};

// One filter sees all reads, so a sequence cut between two of them is joined again. Bytes still
// held back at the end show up only if `end` asks for the flush, which adds one more batch.
Filtered run_filter(const std::vector<std::string>& reads, bool end = false) {
  QueryFilter filter;
  Filtered out;
  for (const auto& r : reads) {
    std::vector<std::uint8_t> batch;
    filter.feed(bytes_of(r), batch, [&](std::string_view a) { out.answers.emplace_back(a); });
    out.batches.emplace_back(batch.begin(), batch.end());
  }
  if (end) {
    std::vector<std::uint8_t> batch;
    filter.flush(batch);
    out.batches.emplace_back(batch.begin(), batch.end());
  }
  return out;
}

// Drops the borders between reads, so the tests fix which bytes pass and in what order, but not in
// which batch.
std::string joined(const Filtered& f) {
  std::string all;
  for (const auto& b : f.batches) all += b;
  return all;
}

TEST(QueryFilter, AnswersOnlyTheEarlyQueriesAndPassesEverythingElseInOrder) {
  // 303 bytes in all: a sequence this long has to pass unchanged, not get lost while the filter
  // waits for its end.
  const std::string long_sequence = "\x1b[" + std::string(300, '1') + "m";
  struct Case {
    std::vector<std::string> reads;
    std::vector<std::string> answers;
    std::string passed;
  };
  // Queries are answered only until the first byte is passed on: "abc" before a query lets it
  // through unanswered, even in a later read. The cursor query is answered once and its repeat
  // passes, while "\x1b[c" is answered again. "\x1b[=c" is swallowed without an answer. "\x1b" and
  // "7x" are separate literals because the compiler would read "\x1b7" as one escape.
  const Case cases[] = {
      {{"\x1b[c"}, {"\x1b[?1;2c"}, ""},
      {{"\x1b[0c"}, {"\x1b[?1;2c"}, ""},
      {{"\x1b[>c"}, {"\x1b[>0;276;0c"}, ""},
      {{"\x1b[>1c"}, {"\x1b[>0;276;0c"}, ""},
      {{"\x1b[=c"}, {}, ""},
      {{"\x1b[?c"}, {}, "\x1b[?c"},
      {{"\x1b[1;2c"}, {}, "\x1b[1;2c"},
      {{"\x1b[6n"}, {"\x1b[1;1R"}, ""},
      {{"\x1b[6n", "\x1b[6n"}, {"\x1b[1;1R"}, "\x1b[6n"},
      {{"\x1b[?6n"}, {}, "\x1b[?6n"},
      {{"abc\x1b[c"}, {}, "abc\x1b[c"},
      {{"abc", "\x1b[c", "\x1b[6n"}, {}, "abc\x1b[c\x1b[6n"},
      {{"\x1b[c"
        "hello"},
       {"\x1b[?1;2c"},
       "hello"},
      {{"\x1b[", "c"}, {"\x1b[?1;2c"}, ""},
      {{"\x1b", "[", ">", "c"}, {"\x1b[>0;276;0c"}, ""},
      {{"\x1b\x1b[c"}, {}, "\x1b\x1b[c"},
      {{"\x1b"
        "7x"},
       {},
       "\x1b"
       "7x"},
      {{long_sequence}, {}, long_sequence},
      {{"\x1b[c\x1b[6n\x1b[c"}, {"\x1b[?1;2c", "\x1b[1;1R", "\x1b[?1;2c"}, ""},
  };
  for (const auto& c : cases) {
    auto out = run_filter(c.reads);
    EXPECT_EQ(out.answers, c.answers) << testing::PrintToString(c.reads);
    EXPECT_EQ(joined(out), c.passed) << testing::PrintToString(c.reads);
  }
}

TEST(QueryFilter, KeepsEveryByteOfArbitraryOutputIncludingAnIncompleteTail) {
  std::string noise;
  // Computed and not random, so that a failure can be repeated.
  for (int i = 0; i < 20000; ++i) noise += static_cast<char>((i * 7919 + i / 13) & 0xFF);
  noise += "\x1b[12;";  // a sequence the output ends inside
  std::vector<std::string> reads;
  // The 20,005 bytes make 20 reads of 997 and a last one of 65, which cuts sequences at arbitrary
  // places.
  for (std::size_t at = 0; at < noise.size(); at += 997) reads.push_back(noise.substr(at, 997));
  // Plain text first ends the early phase, so nothing in the noise may be answered, even if it
  // happens to form a query.
  reads.insert(reads.begin(), "prompt$ ");
  auto out = run_filter(reads, /*end=*/true);
  EXPECT_TRUE(out.answers.empty());
  EXPECT_EQ(joined(out), "prompt$ " + noise);
  // Held back while nothing was passed on yet: still passed on when the output ends.
  EXPECT_EQ(joined(run_filter({"\x1b[12;"}, /*end=*/true)), "\x1b[12;");
}

TEST(OutputBuffer, OverTheCapThePendingOutputGivesWayToTheNotice) {
  PtyOutputBuffer buffer;
  // The cap has to be above 3 MiB, or the unsigned subtraction would wrap around.
  const std::string old_part(3 << 20, 'o'), exact(kOutputCap - (3 << 20), 'e'), newest(2 << 20, 'n');
  buffer.queue(bytes_of(old_part));
  buffer.queue(bytes_of(exact));  // exactly at the cap: nothing dropped
  EXPECT_EQ(buffer.dropped, 0u);
  buffer.queue(bytes_of(newest));
  // Going over drops everything pending, not just the 2 MiB too many: the count is the full cap,
  // and the newest output survives whole behind the notice.
  EXPECT_EQ(buffer.dropped, kOutputCap);
  auto taken = buffer.take();
  EXPECT_EQ(std::string(taken.begin(), taken.end()), std::string(kBackpressureNotice) + newest);
  // Taking empties the buffer, and the notice is not given a second time.
  EXPECT_TRUE(buffer.take().empty());
}

// ---- agent signals ----

std::vector<std::string> signals_of(const std::vector<std::string>& reads, bool end = false) {
  // The scanner cuts payloads out of the bytes and the tracker turns them into signals. Both keep
  // state between reads, so one pair serves the whole call.
  OscScanner scanner;
  AgentSignalTracker tracker;
  std::vector<std::string> out;
  // Written as "kind:agent" when the signal names an agent and as the bare kind otherwise.
  auto emit = [&](const AgentSignal& s) {
    out.push_back(std::string(agent_signal_kind_name(s.kind)) + (s.agent ? ":" + *s.agent : ""));
  };
  for (const auto& r : reads) scanner.feed(bytes_of(r), [&](std::string_view p) { tracker.on_osc(p, emit); });
  if (end) tracker.on_end(emit);
  return out;
}

// Builds a sequence with either of its two legal endings, BEL or ESC "\".
std::string osc(std::string_view payload, bool bel = true) {
  return "\x1b]" + std::string(payload) + (bel ? "\x07" : "\x1b\\");
}

TEST(AgentSignals, FollowTheNotifyFormTheGenericNotificationsAndTheCommandMarks) {
  struct Case {
    std::vector<std::string> reads;
    std::vector<std::string> signals;
  };
  // The first message that names a known agent starts it, and a state is signalled only when it
  // changes: in the second row the repeated "working" adds nothing. Unknown names, unknown states
  // and wrong field counts are ignored. A command mark matches on the program's name behind the
  // last slash or backslash, and a second agent's command gives no signal while one is active.
  const Case cases[] = {
      {{osc("777;notify;Torvanel;working")}, {"started:claude"}},
      {{osc("777;notify;Torvanel;working") + osc("777;notify;Torvanel;claude;attention") +
        osc("777;notify;Torvanel;claude;working") + osc("777;notify;Torvanel;claude;working")},
       {"started:claude", "attention", "working"}},
      {{osc("777;notify;Torvanel;cursor;attention"), osc("777;notify;Torvanel;claude;idle")}, {}},
      {{osc("777;notify;Kavri;codex;finished", false)}, {"started:codex", "finished"}},
      {{osc("777;notify;Torvanel;started"), osc("777;notify;Torvanel;codex;working;x"), osc("777;notify;Torvanel;")},
       {}},
      {{osc("777;notify;Torvanel;\xff;working")}, {}},
      // While an agent is active: generic notifications ask for attention, progress does not.
      {{osc("777;notify;Torvanel;gemini;working"), osc("9;Build done"), osc("9;4;1;50"), osc("9;4"),
        osc("777;something else"), osc("133;D;0")},
       {"started:gemini", "attention", "attention", "exited"}},
      {{osc("9;Build done"), osc("133;D;0")}, {}},
      {{osc("133;C;npx --yes claude")}, {"started:claude"}},
      {{osc("133;C;/usr/local/bin/codex-cli --yolo")}, {"started:codex"}},
      {{osc("133;C;claude.exe"), osc("133;C"), osc("133;Cclaude"), osc("133;C;pip install x")}, {}},
      {{osc("133;C;C:\\tools\\opencode"), osc("133;C;grok")}, {"started:opencode"}},
      {{osc("133;C;pi-agent\u3000run")}, {"started:pi"}},
      // OSC 7 and the prompt marks mean nothing here; a title is no notification.
      {{osc("7;file://h/x"), osc("133;A"), osc("133;B"), osc("0;title")}, {}},
      // Split across reads, and terminated by ESC "\" after a stray ESC.
      {{"\x1b]777;notify;Tor", "vanel;pi;attention\x1b", "\\"}, {"started:pi", "attention"}},
      {{"\x1b]133;C;codex\x1b\x1b\\"}, {"started:codex"}},
      {{"\x1b]133;C;codex\x1bx"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(signals_of(c.reads), c.signals) << testing::PrintToString(c.reads);
}

TEST(AgentSignals, AnAgentStillActiveAtTheEndExits) {
  // The end of the output stands in for the missing command mark, but only if an agent was
  // started; "ls" never was one.
  EXPECT_EQ(signals_of({osc("133;C;claude")}, true), (std::vector<std::string>{"started:claude", "exited"}));
  EXPECT_EQ(signals_of({osc("133;C;ls")}, true), std::vector<std::string>{});
}

TEST(AgentSignals, PayloadsOverTheLimitAreDiscarded) {
  // At the limit the payload still counts; one byte more and it is dropped, and the scanner
  // goes on with the next sequence.
  const std::string at_limit = "133;C;claude " + std::string(kMaxOscPayload - 13, 'y');
  // Guards the 13 in the line above, the length of the text before the padding.
  ASSERT_EQ(at_limit.size(), kMaxOscPayload);
  EXPECT_EQ(signals_of({osc(at_limit)}), (std::vector<std::string>{"started:claude"}));
  // If the long payload were cut short instead of dropped, it would start its agent and the second
  // command would give no signal.
  EXPECT_EQ(signals_of({osc(at_limit + "y") + osc("133;C;codex")}), (std::vector<std::string>{"started:codex"}));
}

TEST(AgentSignals, PayloadKeepsItsKeyOrder) {
  // Compared as text, since sorted keys would put "agent" first. A signal without an agent still
  // carries the key, as null.
  EXPECT_EQ(dump_json(agent_signal_payload(3, AgentSignal{AgentSignalKind::Started, "codex"})),
            R"({"id":3,"kind":"started","agent":"codex"})");
  EXPECT_EQ(dump_json(agent_signal_payload(3, AgentSignal{AgentSignalKind::Exited, std::nullopt})),
            R"({"id":3,"kind":"exited","agent":null})");
}

}  // namespace
}  // namespace torvanel::pty
