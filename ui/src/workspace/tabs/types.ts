// The tabs the workspace shows. Every tab has an id unique for the page's life, a kind, the
// space it belongs to and the workspace pane (group) that shows it.
import type { PanelView } from "../panes/savedLayout";
import { findLeaf, type PaneNode } from "../panes/paneTree";

interface TabBase {
  id: number;
  spaceId: string;
  title: string;
  // The workspace pane showing the tab; absent means pane 1.
  groupId?: number;
  // Restored from disk and not shown yet: a terminal starts its sessions only when shown.
  cold?: boolean;
  sessionId?: string;
}

export interface AgenticTab extends TabBase {
  kind: "agentic";
  sourceTabId: number | null;
}
export interface TerminalTab extends TabBase {
  kind: "terminal";
  cwd?: string;
  paneTree: PaneNode;
  activeLeafId: number;
  customTitle?: string;
  blocks?: boolean;
  private?: boolean;
}
export interface EditorTab extends TabBase {
  kind: "editor";
  path: string;
  dirty: boolean;
  preview: boolean;
  overrideLanguage?: string | null;
}
export interface MarkdownTab extends TabBase {
  kind: "markdown";
  path: string;
  overrideLanguage?: string | null;
}
export interface PreviewTab extends TabBase {
  kind: "preview";
  url: string;
}
export interface AiDiffTab extends TabBase {
  kind: "ai-diff";
  path: string;
  originalContent: string;
  proposedContent: string;
  approvalId: string;
  status: string;
  isNewFile: boolean;
}
export interface ReviewDiffTab extends TabBase {
  kind: "review-diff";
  path: string;
  originalContent: string;
  proposedContent: string;
  status: string;
  isNewFile: boolean;
  isBinary: boolean;
  truncated: boolean;
  reviewKey: string;
}
export interface GitDiffTab extends TabBase {
  kind: "git-diff";
  path: string;
  repoRoot: string;
  mode: string;
  originalPath?: string;
  preview: boolean;
}
export interface GitHistoryTab extends TabBase {
  kind: "git-history";
  repoRoot: string;
}
export interface GitCommitFileTab extends TabBase {
  kind: "git-commit-file";
  repoRoot: string;
  sha: string;
  shortSha: string;
  subject: string;
  path: string;
  originalPath?: string;
}
export interface DatabaseTab extends TabBase {
  kind: "database";
  selectedTable?: string;
}
export interface ArtifactsTab extends TabBase {
  kind: "artifacts";
}
export interface PanelTab extends TabBase {
  kind: "panel";
  view: PanelView;
}
export interface SessionTab extends TabBase {
  kind: "session";
  conversationId: string;
}
export interface NewTab extends TabBase {
  kind: "new";
}
export interface WelcomeTab extends TabBase {
  kind: "welcome";
}
// The window's one settings tab; which page it shows lives in the settings page store.
export interface SettingsTab extends TabBase {
  kind: "settings";
}

export type Tab =
  | AgenticTab
  | TerminalTab
  | EditorTab
  | MarkdownTab
  | PreviewTab
  | AiDiffTab
  | ReviewDiffTab
  | GitDiffTab
  | GitHistoryTab
  | GitCommitFileTab
  | DatabaseTab
  | ArtifactsTab
  | PanelTab
  | SessionTab
  | NewTab
  | WelcomeTab
  | SettingsTab;

export type TabKind = Tab["kind"];

export interface ClosedTab {
  path: string;
  preview: boolean;
}

export const CHAT_TAB_TITLE = "Ask Torvanel";
export const SETTINGS_TAB_TITLE = "Settings";
export const ROOT_SESSION = "root";
export const CLOSED_TABS_MAX = 20;

// An editor or git diff that is not a preview: kept by the bulk close operations.
export const isPinned = (tab: Tab) => (tab.kind === "editor" || tab.kind === "git-diff") && !tab.preview;

export const lastSegment = (path: string | undefined | null) => {
  if (!path) return "";
  const parts = path.replace(/\\/g, "/").split("/").filter(Boolean);
  return parts.at(-1) ?? "";
};

export function urlTitle(url: string): string {
  if (!url) return "New browser";
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}

// What a tab's strip shows. A terminal names its user-given title, else what its active pane
// reports: the title its shell or a program set, else the program in the foreground; else that
// pane's folder (the tab's own folder until the pane reports one; "/" for the root), else its
// stored title, else "Terminal".
export function tabStripTitle(tab: Tab): string {
  if (tab.kind !== "terminal") return tab.title;
  if (tab.customTitle) return tab.customTitle;
  const active = findLeaf(tab.paneTree, tab.activeLeafId);
  if (active?.shellTitle) return active.shellTitle;
  if (active?.program) return active.program;
  const folder = active?.cwd ?? tab.cwd;
  if (folder) return lastSegment(folder) || "/";
  return tab.title || "Terminal";
}
