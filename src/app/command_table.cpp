#include "app/command_table.hpp"

#include "app/launch_commands.hpp"
// Module command headers, one line each (alphabetical):
#include "modules/agent/hooks.hpp"
#include "modules/checkpoint/commands.hpp"
#include "modules/doctor/doctor.hpp"
#include "modules/extensions/extension_commands.hpp"
#include "modules/fs/file.hpp"
#include "modules/fs/glob.hpp"
#include "modules/fs/grep.hpp"
#include "modules/fs/mutate.hpp"
#include "modules/fs/search.hpp"
#include "modules/fs/skills.hpp"
#include "modules/fs/tracking.hpp"
#include "modules/fs/tree.hpp"
#include "modules/fs/watch.hpp"
#include "modules/git/commands.hpp"
#include "modules/harness/commands.hpp"
#include "modules/history/commands.hpp"
#include "modules/net/commands.hpp"
#include "modules/notifications/notifications.hpp"
#include "modules/oauth/loopback.hpp"
#include "modules/pty/commands.hpp"
#include "modules/secrets/secrets_commands.hpp"
#include "modules/sessions/commands.hpp"
#include "modules/shell/commands.hpp"
#include "modules/snapshot/commands.hpp"
#include "modules/web/commands.hpp"
#include "modules/workspace/commands.hpp"

namespace torvanel::app {

namespace {
// Every module's rows. A module's `commands` array is added here, one line each, when its
// handlers exist.
constexpr auto kTable = join_command_tables(
    // modules (alphabetical):
    agent::agent_commands,
    checkpoint::checkpoint_commands,
    doctor::doctor_commands,
    extensions::extension_commands,
    fs::file_commands,
    fs::glob_commands,
    fs::grep_commands,
    fs::mutate_commands,
    fs::search_commands,
    fs::skills_commands,
    fs::track_commands,
    fs::tree_commands,
    fs::watch_commands,
    git::git_commands,
    harness::harness_commands,
    history::history_commands_table,
    net::net_commands,
    notifications::notification_commands,
    oauth::oauth_commands,
    pty::pty_commands,
    secrets::secrets_commands,
    sessions::sessions_commands,
    shell::shell_commands,
    snapshot::snapshot_commands,
    web::web_commands,
    workspace::workspace_commands,
    launch_commands);

static_assert(!has_duplicate_names(kTable), "two commands share one name");
static_assert(all_handlers_set(kTable), "a command row has no handler");
}  // namespace

std::span<const CommandRow> command_table() { return kTable; }

}  // namespace torvanel::app
