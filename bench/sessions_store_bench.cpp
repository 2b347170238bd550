// The session store's two heavy saves against the sqlite3 command-line tool running the same
// statements in one transaction on the same file, in the same run:
//   - a conversation list of 5,000 conversations (session_save_sessions_list);
//   - one conversation of 2,000 messages with 3 parts each (session_save_messages).
// Each figure is the median of several alternating runs, in milliseconds. The store's figure is
// the worker's work on an open connection (mapping the JSON, binding, writing, committing); the
// tool's includes its start, which is small next to the work.
//
//   sessions_store_bench [runs]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "core/json.hpp"
#include "modules/sessions/conversations.hpp"
#include "modules/sessions/messages.hpp"
#include "modules/sessions/store.hpp"

namespace {

using namespace torvanel;
namespace fs = std::filesystem;
using namespace torvanel::bench;

// An SQL text literal.
std::string sql_literal(std::string_view text) {
  // Doubling the quote is the only escape an SQLite text literal needs: it's becomes 'it''s'.
  // Backslashes have no special meaning there, so JSON text passes through unchanged.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The store saves this JSON directly and the tool's script is generated from it, so both sides
// write the same rows.
json conversation_list(int count) {
  json list = json::array();
  for (int i = 0; i < count; ++i) {
    json c = {{"id", fmt::format("conv-{:05}", i)},
              {"title", fmt::format("Conversation number {} about a topic", i)},
              {"spaceId", fmt::format("space-{}", i % 7)},
              {"createdAt", 1700000000000 + i},
              {"updatedAt", 1700000500000 + i}};
    // The two optional fields make the rows uneven: entries 0 and 15 get both, entry 1 gets
    // neither.
    if (i % 3 == 0) c["archived"] = true;
    if (i % 5 == 0) c["worktreePath"] = fmt::format("/home/user/work/tree-{}", i);
    list.push_back(std::move(c));
  }
  return list;
}

// The tool's script for the same list save.
std::string conversation_list_script(const json& list) {
  std::string script = "PRAGMA synchronous = NORMAL;\nPRAGMA foreign_keys = ON;\nBEGIN DEFERRED;\n";
  // Serves two purposes: its size is the position of the next row, and the finished array tells
  // the DELETE statements which ids to keep.
  json ids = json::array();
  for (const auto& c : list) {
    json data = json::object();
    // Only fields without a column of their own go into data; an entry with neither of them stores
    // NULL instead of an empty object.
    if (c.contains("archived")) data["archived"] = true;
    if (c.contains("worktreePath")) data["worktreePath"] = c["worktreePath"];
    script += fmt::format(
        "INSERT INTO session (id, title, space_id, position, created_at, updated_at, data, snapshot_hash) "
        "VALUES ({}, {}, {}, {}, {}, {}, {}, NULL) ON CONFLICT(id) DO UPDATE SET title = excluded.title, "
        "space_id = excluded.space_id, position = excluded.position, created_at = excluded.created_at, "
        "updated_at = excluded.updated_at, data = excluded.data;\n",
        sql_literal(c["id"].get<std::string>()), sql_literal(c["title"].get<std::string>()),
        sql_literal(c["spaceId"].get<std::string>()), ids.size(), c["createdAt"].get<std::int64_t>(),
        c["updatedAt"].get<std::int64_t>(), data.empty() ? "NULL" : sql_literal(dump_json(data)));
    // Must follow the formatting above, which reads the size as a zero-based position: the first
    // conversation gets 0, the last of 5,000 gets 4999.
    ids.push_back(c["id"]);
  }
  // The ids travel as one JSON text that json_each expands into rows, so the statement needs one
  // literal instead of thousands.
  const std::string id_list = sql_literal(dump_json(ids));
  script += fmt::format(
      "DELETE FROM session WHERE id IS NOT NULL AND id NOT IN (SELECT value FROM json_each({0}));\n"
      "DELETE FROM active_session WHERE session_id IS NOT NULL AND session_id NOT IN (SELECT value FROM "
      "json_each({0}));\n"
      "COMMIT;\n",
      id_list);
  return script;
}

// Three parts of 1,300 characters give about 3,900 bytes of text per message. The fill letter
// moves with message and part: message 0 has a, b, c and message 25 has z, a, b.
json message_list(int count) {
  json list = json::array();
  for (int i = 0; i < count; ++i) {
    json parts = json::array();
    for (int j = 0; j < 3; ++j)
      parts.push_back({{"id", fmt::format("msg-{:05}-part-{}", i, j)},
                       {"type", "text"},
                       {"text", std::string(1300, static_cast<char>('a' + (i + j) % 26))}});
    list.push_back({{"id", fmt::format("msg-{:05}", i)},
                    {"role", i % 2 ? "assistant" : "user"},
                    {"createdAt", 1700000000000 + i},
                    {"parts", std::move(parts)}});
  }
  return list;
}

// Replaces the conversation's messages as a whole. The DELETE has to come before the inserts,
// since OR IGNORE silently skips a row whose key is still present.
std::string message_list_script(std::string_view conversation, const json& list) {
  const std::string c = sql_literal(conversation);
  // Creates the conversation only if it is absent and leaves an existing row alone. A new one goes
  // after the highest position, so 0 to 4999 gives 5000; COALESCE turns the NULL that MAX returns
  // for an empty table into 0.
  std::string script = fmt::format(
      "PRAGMA synchronous = NORMAL;\nPRAGMA foreign_keys = ON;\nBEGIN DEFERRED;\n"
      "INSERT INTO session (id, title, space_id, position, created_at, updated_at) VALUES ({0}, '', '', "
      "COALESCE((SELECT MAX(position) + 1 FROM session), 0), 0, 0) ON CONFLICT(id) DO NOTHING;\n"
      "DELETE FROM message WHERE session_id = {0};\n",
      c);
  std::int64_t position = 0;
  for (const auto& m : list) {
    const std::string id = sql_literal(m["id"].get<std::string>());
    // The stored JSON is the whole message, parts included, so the text of each part is written
    // here and again in its own row below.
    script += fmt::format(
        "INSERT OR IGNORE INTO message (id, session_id, role, position, time_created, data) "
        "VALUES ({}, {}, {}, {}, {}, {});\n",
        id, c, sql_literal(m["role"].get<std::string>()), position++, m["createdAt"].get<std::int64_t>(),
        sql_literal(dump_json(m)));
    // Part positions restart at 0 in each message, while message positions run on through the
    // conversation.
    std::int64_t j = 0;
    for (const auto& p : m["parts"])
      script += fmt::format(
          "INSERT OR IGNORE INTO part (id, session_id, message_id, position, verbose, overflow_ref, data) "
          "VALUES ({}, {}, {}, {}, 1, NULL, {});\n",
          sql_literal(p["id"].get<std::string>()), c, id, j++, sql_literal(dump_json(p)));
  }
  return script + "COMMIT;\n";
}

// Runs the tool on `db` with `script_path` as its standard input.
double run_cli(const fs::path& db, const fs::path& script_path) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  // The child ends with _exit when exec fails, so it neither flushes stdio buffers copied from the
  // parent nor runs exit handlers. Standard error stays connected, which keeps the tool's messages
  // visible.
  if (pid == 0) {
    const int in = ::open(script_path.c_str(), O_RDONLY);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(in, 0);
    ::dup2(null, 1);
    ::execlp("sqlite3", "sqlite3", "-batch", "-bail", db.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double elapsed = ms_since(start);
  // With -bail the tool stops at the first SQL error and exits nonzero; 127 means it could not be
  // started. Either ends the benchmark, because the time of a failed run would distort the median.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "sqlite3 failed (status %d)\n", status);
    std::exit(1);
  }
  return elapsed;
}

struct Figures {
  double store = 0, cli = 0;
};

// Alternating the two sides spreads any drift in machine load over both. The untimed first pair
// also fills the tables, so the timed saves work on rows that already exist. Needs at least one
// run, or the medians have no samples.
Figures compare(int runs, const std::function<void()>& store_save, const fs::path& db, const fs::path& script) {
  std::vector<double> ours, theirs;
  store_save();  // warm both paths once
  run_cli(db, script);
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    store_save();
    ours.push_back(ms_since(start));
    theirs.push_back(run_cli(db, script));
  }
  return {median(ours), median(theirs)};
}

// A ratio below 1 means the store was faster: 50 ms against 100 ms prints 0.50.
void report(std::string_view name, const Figures& f) {
  std::printf("%-40s store %8.1f ms   sqlite3 %8.1f ms   ratio %.2f\n", std::string(name).c_str(), f.store, f.cli,
              f.store / f.cli);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, and max raises that and negative values to 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  // mkdtemp replaces the X characters in place, so this string holds the real path afterwards. The
  // environment is redirected there before the store is first used, which keeps the benchmark off
  // the user's own data.
  std::string temp = (fs::temp_directory_path() / "torvanel-bench-XXXXXX").string();
  if (!::mkdtemp(temp.data())) return 1;
  ::setenv("HOME", temp.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (temp + "/data").c_str(), 1);

  sessions::SessionStoreState state;
  auto must = [](Status st) {
    if (!st) {
      std::fprintf(stderr, "store failed: %s\n", st.error().c_str());
      std::exit(1);
    }
  };
  // An empty job makes the store open its database before anything is timed.
  must(sessions::with_store(state, [](sqlite::Database&) { return ok(); }));
  // Must name the file the store itself opens; on another path the tool would start an empty
  // database and fail on the missing tables.
  const fs::path db = fs::path(temp) / "data" / "app.torvanel" / std::string(sessions::kDatabaseFileName);

  const json conversations = conversation_list(5000);
  const fs::path list_script = fs::path(temp) / "list.sql";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // script before the tool reads it.
  std::ofstream(list_script) << conversation_list_script(conversations);
  const auto list_figures = compare(
      runs,
      [&] {
        must(sessions::with_store(
            state, [&](sqlite::Database& d) { return sessions::save_conversation_list(d, conversations); }));
      },
      db, list_script);

  const json messages = message_list(2000);
  const fs::path message_script = fs::path(temp) / "messages.sql";
  // The conversation id must equal the one given to save_messages below, so that both sides
  // replace the same rows.
  std::ofstream(message_script) << message_list_script("bench-conversation", messages);
  const auto message_figures = compare(
      runs,
      [&] {
        must(sessions::with_store(
            state, [&](sqlite::Database& d) { return sessions::save_messages(d, "bench-conversation", messages); }));
      },
      db, message_script);

  std::printf("median of %d runs, same database file, synchronous NORMAL, write-ahead log\n", runs);
  report("save 5,000 conversations", list_figures);
  report("save 2,000 messages x 3 parts (~4 KB)", message_figures);
  // The error_code overload keeps a failed cleanup from throwing after the results are printed.
  std::error_code ec;
  fs::remove_all(temp, ec);
  return 0;
}
