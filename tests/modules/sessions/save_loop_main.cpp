// Saves the crash test's conversation in a loop, printing "saved <n>" once each save has
// committed, until it is killed. Arguments: the first save number, then optionally how many
// saves to make before exiting and the conversation to save.
#include <cstdint>
#include <cstdio>
#include <string>

#include "modules/sessions/messages.hpp"
#include "modules/sessions/save_loop.hpp"
#include "modules/sessions/store.hpp"

int main(int argc, char** argv) {
  using namespace torvanel;
  using namespace torvanel::sessions;
  std::int64_t n = argc > 1 ? std::stoll(argv[1]) : 1;
  const std::int64_t last = argc > 2 ? n + std::stoll(argv[2]) - 1 : INT64_MAX;
  const std::string conversation = argc > 3 ? argv[3] : testing::kCrashConversation;
  SessionStoreState state;
  for (; n <= last; ++n) {
    const json messages = testing::crash_save(n, conversation);
    auto saved = with_store(state, [&](sqlite::Database& db) { return save_messages(db, conversation, messages); });
    if (!saved) {
      std::fprintf(stderr, "save %lld failed: %s\n", static_cast<long long>(n), saved.error().c_str());
      return 1;
    }
    std::printf("saved %lld\n", static_cast<long long>(n));
    std::fflush(stdout);
  }
  return 0;
}
