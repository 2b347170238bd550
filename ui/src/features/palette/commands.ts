// The palette's command items, rebuilt from the window's state each time the palette opens,
// and their ranking: fuzzy score with a term, recent use without one.
import { bestScore } from "./fuzzy";
import type { RecentUses } from "./recent";

export const COMMAND_GROUPS = ["General", "Spaces", "Tabs", "Panes", "Git", "Search", "View", "AI"] as const;
export type CommandGroup = (typeof COMMAND_GROUPS)[number];

export interface CommandItem {
  id: string;
  title: string;
  group: CommandGroup;
  keywords: readonly string[];
  shortcutId?: string;
  disabledReason?: string;
  trailing?: string;
  run(): void;
}

export interface CommandActions {
  openSettings(section?: string): void;
  newWindow(): void;
  openSpaces(): void;
  newSpace(): void;
  switchSpace(id: string): void;
  newTerminal(kind: "plain" | "block" | "private"): void;
  newEditor(): void;
  newPreview(): void;
  closeTabOrPane(): void;
  splitPane(dir: "row" | "col"): void;
  splitEditorRight(): void;
  openGitGraph(): void;
  toggleSourceControl(): void;
  focusFind(): void;
  searchExplorer(): void;
  toggleExplorer(): void;
  toggleAi(): void;
  askSelection(): void;
  newChat(): void;
  slashCommand(): void;
  runHeadless(): void;
}

export interface CommandState {
  spaces: ReadonlyArray<{ id: string; name: string }>;
  activeSpaceId: string | null;
  explorerRoot: string | null;
  home: string | null;
  // Tabs of the active space, and the panes of the active terminal tab (null: not a terminal).
  tabCount: number;
  terminalPanes: number | null;
  searchable: boolean;
}

export const PANE_LIMIT = 4;
// Items whose choice changes the palette's input instead of running.
export const THEME_PICK_ID = "theme.pick";
export const SIGIL_ITEMS: Readonly<Record<string, string>> = { "search.content": "#", "history.open": ">" };

const noop = () => {};

export function commandItems(state: CommandState, a: CommandActions): CommandItem[] {
  const item = (id: string, title: string, group: CommandGroup, keywords: string[], run: () => void, extra: Partial<CommandItem> = {}): CommandItem => ({
    id,
    title,
    group,
    keywords,
    run,
    ...extra,
  });
  const splitRefusal = state.terminalPanes === null ? "No terminal tab" : state.terminalPanes >= PANE_LIMIT ? "Pane limit" : undefined;
  const lastTab = state.tabCount < 2 && (state.terminalPanes ?? 0) < 2 ? "Last tab" : undefined;
  const noRoot = state.explorerRoot ? undefined : "No workspace root";
  return [
    item("settings.open", "Open settings", "General", ["preferences", "config"], () => a.openSettings(), { shortcutId: "settings.open" }),
    item("window.new", "New window", "General", ["window", "instance", "open"], a.newWindow, { shortcutId: "window.new" }),
    item("shortcuts.open", "Keyboard shortcuts", "General", ["keys", "keybindings", "settings"], () => a.openSettings("shortcuts")),
    item("spaces.overview", "Spaces: Overview", "Spaces", ["spaces", "sessions", "overview", "organize", "manage", "move"], a.openSpaces),
    item("spaces.new", "New Space", "Spaces", ["space", "session", "workspace", "group", "create"], a.newSpace),
    ...state.spaces.map((s) =>
      item(`spaces.switch.${s.id}`, `Switch to ${s.name}`, "Spaces", ["space", "switch", "session", s.name], () => a.switchSpace(s.id), {
        disabledReason: s.id === state.activeSpaceId ? "Current space" : undefined,
      }),
    ),
    item("tab.new", "New terminal", "Tabs", ["shell", "terminal", "new tab"], () => a.newTerminal("plain"), { shortcutId: "tab.new" }),
    item("tab.newBlock", "New block terminal", "Tabs", ["blocks", "warp", "command blocks", "terminal"], () => a.newTerminal("block")),
    item("tab.newPrivate", "New private terminal", "Tabs", ["privacy", "private", "incognito", "hidden from ai"], () => a.newTerminal("private"), {
      shortcutId: "tab.newPrivate",
    }),
    item("tab.newEditor", "New editor tab", "Tabs", ["file", "editor", "create"], a.newEditor, {
      shortcutId: "tab.newEditor",
      disabledReason: state.explorerRoot || state.home ? undefined : "No workspace root",
    }),
    item("tab.newPreview", "New web preview", "Tabs", ["browser", "web", "localhost", "preview"], a.newPreview, { shortcutId: "tab.newPreview" }),
    item("tab.close", "Close tab or pane", "Tabs", ["close", "remove", "pane"], a.closeTabOrPane, { shortcutId: "tab.close", disabledReason: lastTab }),
    item("pane.splitRight", "Split pane right", "Panes", ["terminal", "pane", "split", "right", "column"], () => a.splitPane("row"), {
      shortcutId: "pane.splitRight",
      disabledReason: splitRefusal,
    }),
    item("pane.splitDown", "Split pane down", "Panes", ["terminal", "pane", "split", "down", "row"], () => a.splitPane("col"), {
      shortcutId: "pane.splitDown",
      disabledReason: splitRefusal,
    }),
    item("editor.splitRight", "Split editor right", "Panes", ["editor", "split", "side", "right", "column", "horizontal"], a.splitEditorRight, {
      shortcutId: "editor.splitRight",
    }),
    item("git.graph", "Open git graph", "Git", ["git", "graph", "history", "log", "commits"], a.openGitGraph),
    item("git.source", "Toggle source control", "Git", ["git", "source control", "changes", "staging", "diff"], a.toggleSourceControl, {
      shortcutId: "pane.source",
    }),
    item("search.content", "Find content in files", "Search", ["grep", "ripgrep", "text", "contents", "search in files"], noop, { trailing: "#" }),
    item("history.open", "Search command history", "Search", ["history", "shell", "rerun", "previous commands"], noop, { trailing: ">" }),
    item("search.focus", "Find in current tab", "Search", ["find", "terminal", "editor", "current"], a.focusFind, {
      shortcutId: "search.focus",
      disabledReason: state.searchable ? undefined : "No searchable view",
    }),
    item("explorer.search", "Search files by name", "Search", ["explorer", "workspace", "file", "open"], a.searchExplorer, {
      shortcutId: "explorer.search",
      disabledReason: noRoot,
    }),
    item("sidebar.toggle", "Toggle file explorer", "View", ["sidebar", "files", "explorer"], a.toggleExplorer, { shortcutId: "sidebar.toggle" }),
    item(THEME_PICK_ID, "Change theme", "View", ["theme", "colors", "appearance", "dark"], noop),
    item("ai.toggle", "Toggle AI agent", "AI", ["assistant", "chat", "agent"], a.toggleAi, { shortcutId: "ai.toggle" }),
    item("ai.askSelection", "Ask AI about selection", "AI", ["selection", "explain", "assistant", "chat"], a.askSelection, { shortcutId: "ai.askSelection" }),
    item("ai.newChat", "New chat", "AI", ["new", "session", "conversation", "reset"], a.newChat),
    item("ai.slashCommand", "Run a chat command", "AI", ["slash", "command", "prompt", "action"], a.slashCommand, { trailing: "/" }),
    item("cli.runHeadless", "Torvanel: Run headless…", "AI", ["cli", "headless", "torvanel", "sub-task", "offload"], a.runHeadless),
  ];
}

// With no term every item, most recently used first (never used last, in table order); with
// a term only the items that match, best score first, ties by recent use.
export function rankCommands(items: readonly CommandItem[], term: string, recent: RecentUses): CommandItem[] {
  const used = (item: CommandItem) => recent[item.id] ?? 0;
  if (term === "") return [...items].sort((a, b) => used(b) - used(a));
  const scored: Array<{ item: CommandItem; score: number }> = [];
  for (const item of items) {
    const score = bestScore(term, [item.title, item.group, ...item.keywords]);
    if (score !== null) scored.push({ item, score });
  }
  scored.sort((a, b) => b.score - a.score || used(b.item) - used(a.item));
  return scored.map((s) => s.item);
}

export interface CommandSection {
  group: CommandGroup;
  items: CommandItem[];
}

// Ranked items in their group's section, sections in group order, empty ones left out.
export function commandSections(ranked: readonly CommandItem[]): CommandSection[] {
  // One pass over the ranking, not one per group: this runs on each new term.
  const byGroup = new Map<CommandGroup, CommandItem[]>();
  for (const item of ranked) {
    const items = byGroup.get(item.group);
    if (items) items.push(item);
    else byGroup.set(item.group, [item]);
  }
  const sections: CommandSection[] = [];
  for (const group of COMMAND_GROUPS) {
    const items = byGroup.get(group);
    if (items) sections.push({ group, items });
  }
  return sections;
}
