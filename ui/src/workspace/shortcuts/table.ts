// The window's shortcut definitions in table order: where two definitions share keys, the
// earlier one wins. Default bindings are written as "Mod+Shift+p"; Mod is Cmd on macOS and
// Ctrl elsewhere, and the key part is the key event's `key` ("Space" for a blank, "Backslash"
// for the backslash).

export type ShortcutGroup = "General" | "Tabs" | "Panes" | "Workspace panes" | "Terminal" | "View" | "Search" | "AI" | "Editor" | "Spaces";

// The groups as the shortcuts page lists them; the Spaces group is not listed there.
export const SHORTCUT_GROUP_ORDER: readonly ShortcutGroup[] = ["General", "Tabs", "Panes", "Workspace panes", "Terminal", "View", "Search", "AI", "Editor"];

export interface ShortcutDefinition {
  id: string;
  label: string;
  group: ShortcutGroup;
  // Written bindings; `macOnly` ones exist only on macOS.
  defaults: readonly string[];
  macOnly?: boolean;
  allowRepeat?: boolean;
}

const def = (id: string, label: string, group: ShortcutGroup, defaults: string[], extra: Partial<ShortcutDefinition> = {}): ShortcutDefinition => ({
  id,
  label,
  group,
  defaults,
  ...extra,
});

export const SHORTCUTS: readonly ShortcutDefinition[] = [
  def("commandPalette.open", "Open command palette", "General", ["Mod+p"]),
  def("commandPalette.content", "Find in files", "General", ["Mod+Shift+p"]),
  def("file.open", "Open file", "General", ["Mod+o"]),
  def("settings.open", "Open settings", "General", ["Mod+,"]),
  def("window.new", "New window", "General", ["Mod+Shift+n"]),
  def("tab.new", "New tab", "Tabs", ["Mod+t"]),
  def("tab.newBlock", "New Blocks terminal", "Tabs", ["Mod+Shift+t"]),
  def("tab.newPrivate", "New private terminal", "Tabs", ["Mod+r"]),
  def("tab.newPreview", "New web preview", "Tabs", ["Mod+Shift+o"]),
  def("tab.newEditor", "New editor tab", "Tabs", ["Mod+e"]),
  def("tab.close", "Close tab or pane", "Tabs", ["Mod+w"]),
  def("pane.splitRight", "Split pane right", "Panes", ["Mod+d"]),
  def("pane.splitDown", "Split pane down", "Panes", ["Mod+Shift+d"]),
  def("pane.focusNext", "Focus next pane", "Panes", ["Mod+]"]),
  def("pane.focusPrev", "Focus previous pane", "Panes", ["Mod+["]),
  def("pane.swapLeft", "Swap pane left", "Panes", ["Mod+Alt+ArrowLeft"]),
  def("pane.swapRight", "Swap pane right", "Panes", ["Mod+Alt+ArrowRight"]),
  def("pane.swapUp", "Swap pane up", "Panes", ["Mod+Alt+ArrowUp"]),
  def("pane.swapDown", "Swap pane down", "Panes", ["Mod+Alt+ArrowDown"]),
  def("pane.source", "Toggle source panel", "Panes", ["Mod+g"]),
  def("workspacePane.splitRight", "Split workspace pane right", "Workspace panes", ["Mod+Alt+ArrowRight"]),
  def("workspacePane.splitDown", "Split workspace pane down", "Workspace panes", ["Mod+Alt+ArrowDown"]),
  def("workspacePane.openSecondary", "Open secondary pane", "Workspace panes", ["Mod+Alt+Shift+ArrowRight"]),
  def("workspacePane.closeSecondary", "Close secondary pane", "Workspace panes", ["Mod+Alt+Shift+ArrowLeft"]),
  def("workspacePane.close", "Close workspace pane", "Workspace panes", ["Mod+Shift+w"]),
  def("workspacePane.focusNext", "Focus next workspace pane", "Workspace panes", ["Mod+Alt+]"]),
  def("workspacePane.focusPrev", "Focus previous workspace pane", "Workspace panes", ["Mod+Alt+["]),
  def("terminal.clear", "Clear terminal", "Terminal", ["Meta+k"], { macOnly: true }),
  def("terminal.toggleInput", "Toggle Shell / AI input", "Terminal", ["Mod+u"]),
  def("blocks.prev", "Previous command block", "Terminal", ["Mod+ArrowUp"], { allowRepeat: true }),
  def("blocks.next", "Next command block", "Terminal", ["Mod+ArrowDown"], { allowRepeat: true }),
  def("tab.next", "Next tab", "Tabs", ["Ctrl+Tab"], { allowRepeat: true }),
  def("tab.prev", "Previous tab", "Tabs", ["Ctrl+Shift+Tab"], { allowRepeat: true }),
  def("tab.selectByIndex", "Jump to tab 1–9", "Tabs", ["Mod+1"]),
  def("space.next", "Next space", "Spaces", ["Mod+Shift+]"]),
  def("space.prev", "Previous space", "Spaces", ["Mod+Shift+["]),
  def("space.overview", "Open spaces", "Spaces", ["Mod+Shift+s"]),
  def("space.quickSwitch", "Quick switch spaces", "Spaces", ["Ctrl+Shift+Space"], { allowRepeat: true }),
  def("explorer.search", "Search files", "Search", ["Mod+Shift+f"]),
  def("search.focus", "Find in tab", "Search", ["Mod+f"]),
  def("ai.toggle", "Toggle AI agent", "AI", ["Mod+i"]),
  def("ai.toggleMini", "Toggle AI chat window", "AI", ["Mod+Shift+i"]),
  def("ai.askSelection", "Ask AI about selection", "AI", ["Mod+j"]),
  def("agent.focusAttention", "Jump to what needs you (question or permission)", "AI", ["Mod+Shift+a"]),
  def("sidebar.toggle", "Toggle file explorer", "View", ["Mod+b", "Mod+Shift+b"]),
  def("explorer.focus", "Toggle file explorer focus", "View", ["Mod+Shift+e"]),
  def("view.zoomIn", "Zoom in", "View", ["Mod+=", "Mod+Shift++", "Mod+Shift+=", "Mod++"], { allowRepeat: true }),
  def("view.zoomOut", "Zoom out", "View", ["Mod+-", "Mod+Shift+_", "Mod+Shift+-"], { allowRepeat: true }),
  def("view.zoomReset", "Reset zoom", "View", ["Mod+0"]),
  def("view.zenMode", "Toggle zen mode", "View", ["Mod+Shift+'"]),
  def("view.agentic", "Toggle agentic workspace", "View", ["Mod+Shift+m"]),
  def("view.toggleWordWrap", "Toggle word wrap", "View", []),
  def("editor.undo", "Undo", "Editor", ["Mod+z"]),
  def("editor.redo", "Redo", "Editor", ["Mod+y"]),
  def("editor.aiComplete", "Trigger AI completion", "Editor", ["Alt+Backslash"]),
  def("editor.codeComplete", "Trigger code completion", "Editor", ["Ctrl+Space"]),
  def("editor.formatDocument", "Format document", "Editor", ["Alt+Shift+f"]),
  def("editor.splitRight", "Split editor right", "Editor", ["Mod+Backslash"]),
];

export const shortcutDefinition = (id: string) => SHORTCUTS.find((d) => d.id === id);
