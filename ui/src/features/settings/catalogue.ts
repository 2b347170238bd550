// The settings pages and their searchable rows. The order is the navigation order and the
// search's tie-break order; a row key is the `data-settings-row` attribute of the row on its page.
import type { IconName } from "../../kit/icons";
import { settingsSectionOf } from "../../workspace/settingsPage";

export const PAGE_GROUPS = ["Personal", "AI & Bots", "Tools & Extensions", "System & Safety", "About"] as const;
export type PageGroup = (typeof PAGE_GROUPS)[number];

export interface SettingsPageInfo {
  id: string;
  label: string;
  icon: IconName;
  group: PageGroup;
  terms: string;
}

const page = (id: string, label: string, icon: IconName, group: PageGroup, terms: string): SettingsPageInfo => ({ id, label, icon, group, terms });

export const SETTINGS_PAGES: readonly SettingsPageInfo[] = [
  page("general", "General", "list", "Personal", "startup login behaviour composer steps thinking paste title archive"),
  page("appearance", "Appearance", "image", "Personal", "theme palette colours zoom scaling fonts chat width density diff atmosphere motion"),
  page("notifications", "Notifications", "bell", "Personal", "alerts toasts desktop taskbar dock"),
  page("shortcuts", "Shortcuts", "text", "Personal", "keys keybindings hotkeys"),
  page("account", "Account & Usage", "globe", "Personal", "profile sign out email telemetry"),
  page("connected-usage", "Connected Usage", "processes", "Personal", "external agents acp codex claude opencode subscriptions byok keys"),
  page("bots", "Bots & Memory", "agent", "AI & Bots", "bots agents memory shared instructions subagent depth verification"),
  page("models", "Models & Keys", "code", "AI & Bots", "models api keys providers openai anthropic deepseek ollama lmstudio compaction"),
  page("acp", "External Agents", "terminal-tag", "AI & Bots", "acp claude codex opencode hermes external agents"),
  page("voice", "Voice & Speech", "mic", "AI & Bots", "stt whisper parakeet dictation microphone cleanup push to talk"),
  page("mcp", "MCP Servers", "tool", "Tools & Extensions", "model context protocol tools servers"),
  page("connectors", "Connectors", "plug", "Tools & Extensions", "github gitlab linear slack integrations"),
  page("plugins", "Plugins", "plus", "Tools & Extensions", "extensions install marketplace skills"),
  page("permissions", "Permissions & Rules", "check", "System & Safety", "autonomy approval allow refuse safety modes timeout secrets redact browser"),
  page("devices", "Devices & Worktrees", "git", "System & Safety", "worktree git isolation cloud wsl local devices remote"),
  page("terminal", "Terminal", "terminal", "System & Safety", "shell font size ligatures scrollback cursor webgl"),
  page("storage", "Storage & Cache", "database", "System & Safety", "snapshots cache disk clear stt weights"),
  page("diagnostics", "Diagnostics & Health", "refresh", "System & Safety", "harness index diagnostics repair logs bundle"),
  page("about", "About", "help", "About", "version updates build release notes support"),
];

export interface SettingsRowInfo {
  page: string;
  key: string;
  title: string;
  section: string;
  terms: string;
}

// page | row key | title | section | search terms
const ROW_TABLE = `
general|launch-at-login|Launch at login|Startup|startup autostart boot bootup windows login
general|send-with|Send messages with|Composer|enter newline keyboard submit chord
general|paste-large-file|Paste large text as attachment|Composer|paste snippet file attachment lines
general|auto-title-chats|Auto-title new chats|Composer|title rename session automatic
general|show-thinking|Show thinking|Composer|reasoning thought process reveal
general|collapse-tool-outputs|Collapse long tool outputs|Composer|tools output fold expand
general|confirm-close-tab|Confirm before closing active tab|Workspace|close tab running agent confirm
general|auto-archive-days|Auto-archive quiet threads|Workspace|archive settle threads cleanup days
general|step-limit|Step limit|Composer|max steps loop guardrails unlimited
appearance|theme-palette|Theme palette|Theme|colours dark skin look
appearance|custom-theme|Custom theme|Theme|create new edit theme file palette colours
appearance|ui-scaling|UI scaling|Interface|zoom scale dpi size
appearance|chat-width|Chat column width|Layout|width compact standard wide full column
appearance|message-density|Message density|Layout|spacing compact comfortable relaxed
appearance|diff-view-style|Diff view style|Code|diff unified split side by side
appearance|atmosphere-intensity|Background atmosphere|Interface|dots matrix glow background off subtle
appearance|reduce-motion|Reduce motion|Interface|animations transitions accessibility
appearance|editor-font-size|Code font size|Code|editor text size
appearance|editor-word-wrap|Wrap long lines|Code|word wrap soft wrap editor
appearance|vim-mode|Vim keys|Code|vim motions modal editing
appearance|editor-color-scheme|Color scheme|Editor|editor theme syntax colours highlighting
appearance|editor-format-on-save|Format on save|Editor|format formatter save prettier ruff
appearance|editor-formatter|Formatter|Editor|format prettier biome ruff rustfmt gofmt clang-format custom
appearance|editor-auto-save|Auto save|Editor|autosave save automatically
appearance|editor-auto-save-delay|Auto save delay|Editor|autosave delay pause
appearance|custom-background|Background image|Custom Background|wallpaper image photo upload background
appearance|background-filter|Background filter|Custom Background|dither scanlines pixelated grain retro filter
notifications|notifications-enabled|Torvanel notifications|Alerts|bell toasts alerts desktop
notifications|notifications-finish|Tell me when a turn finishes|Alerts|complete done finished
notifications|notifications-flash|Flash the taskbar|Alerts|dock bounce attention unfocused
notifications|notification-permission|System notification permission|Desktop alerts|allow system os permission
connected-usage|connected-usage|Connected Accounts & ACPs|Usage|codex claude opencode external agents acp subscriptions byok
bots|max-subagent-depth|Max subagent depth|Orchestration|bots subagents nesting depth parallel
bots|auto-verify-gate|Auto-verification gate|Orchestration|quality gate tests typecheck verify
bots|shared-bot-memory|Shared Bot Memory|Memory|markdown memory shared instructions recall
voice|voice-mode|Activation mode|Dictation|mic push to talk toggle voice
voice|voice-auto-send|Auto-send after dictation|Dictation|voice submit transcript auto
permissions|permission-mode|Access|Access|ask auto full autonomous approval mode
permissions|command-timeout|Command execution timeout|Execution Safety|timeout shell hang seconds
permissions|redact-secrets|Redact secrets in copied logs|Execution Safety|privacy mask env keys tokens
devices|execution-target|Default execution environment|Runtime|local wsl cloud device sandbox
devices|worktree-isolation|Isolate parallel subagents in worktrees|Git Worktrees|worktree git branch isolation
devices|worktree-cleanup|Auto-cleanup finished worktrees|Git Worktrees|worktree prune cleanup
devices|manage-devices|Manage paired devices|Paired Cloud Devices|devices cloud phone remote
devices|remote-control|Allow remote control of this desktop|Remote Control|remote control drive desktop phone
terminal|terminal-font-size|Font size|Text|terminal text size
terminal|terminal-font-family|Font family|Text|terminal typeface monospace
terminal|terminal-letter-spacing|Letter spacing|Text|terminal spacing characters tracking
terminal|terminal-ligatures|Font ligatures|Text|terminal ligatures fira jetbrains
terminal|terminal-cursor-style|Cursor style|Cursor|terminal cursor block bar underline
terminal|terminal-cursor-blink|Blinking cursor|Cursor|terminal cursor blink
terminal|terminal-scrollback|Scrollback|Scrollback|terminal history buffer lines
terminal|terminal-shell|Shell|Shell|terminal shell bash zsh pwsh wsl
terminal|terminal-webgl|GPU rendering|Rendering|terminal webgl gpu acceleration
storage|storage-cache|Snapshot cache|Cache|snapshots disk clear free space
diagnostics|harness-status|Native agent harness|Runtime Status|native harness ipc health
diagnostics|copy-diagnostics|Copy diagnostic bundle|Troubleshooting|logs debug export json
`;

export const SETTINGS_ROWS: readonly SettingsRowInfo[] = ROW_TABLE.trim()
  .split("\n")
  .map((line) => {
    const [pageId, key, title, section, terms] = line.split("|");
    return { page: pageId, key, title, section, terms };
  });

// The page a section shows, after the store's mapping of older names: aliases reach their page
// and a section with no page shows General.
const PAGE_ALIASES: Record<string, string> = {
  editor: "appearance",
  themes: "appearance",
  agents: "notifications",
  memory: "bots",
  providers: "models",
  integrations: "mcp",
  extensions: "plugins",
  browser: "permissions",
  harness: "diagnostics",
  cli: "about",
};

export function pageOfSection(section: string | null | undefined): SettingsPageInfo {
  const normal = settingsSectionOf(section);
  const id = PAGE_ALIASES[normal] ?? normal;
  return SETTINGS_PAGES.find((p) => p.id === id) ?? SETTINGS_PAGES[0];
}

export const pageInfo = (id: string) => SETTINGS_PAGES.find((p) => p.id === id);
