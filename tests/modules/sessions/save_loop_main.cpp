// Saves the crash test's conversation in a loop, printing "saved <n>" once each save has
// committed, until it is killed. The first argument is the first save number.
#include <cstdio>
#include <string>

#include "modules/sessions/messages.hpp"
#include "modules/sessions/save_loop.hpp"
#include "modules/sessions/store.hpp"

int main(int argc, char** argv) {
  using namespace torvanel;
  using namespace torvanel::sessions;
  std::int64_t n = argc > 1 ? std::stoll(argv[1]) : 1;
  SessionStoreState state;
  for (;; ++n) {
    const json messages = testing::crash_save(n);
    auto saved = with_store(state, [&](sqlite::Database& db) { return save_messages(db, testing::kCrashConversation, messages); });
    if (!saved) {
      std::fprintf(stderr, "save %lld failed: %s\n", static_cast<long long>(n), saved.error().c_str());
      return 1;
    }
    std::printf("saved %lld\n", static_cast<long long>(n));
    std::fflush(stdout);
  }
}
