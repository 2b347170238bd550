// How a workspace tab presents itself in strips and switchers: its title, the short hint
// beside it (the folder it works in) and the icon it is drawn with.
import type { IconName } from "../../kit/icons";
import { PANEL_VIEWS } from "../panes/savedLayout";
import { findLeaf } from "../panes/paneTree";
import { tabStripTitle, type Tab } from "./types";

const FALLBACKS: Partial<Record<Tab["kind"], string>> = {
  editor: "untitled",
  preview: "preview",
  markdown: "markdown",
  "ai-diff": "AI Diff",
  "review-diff": "Review Diff",
  "git-diff": "Git Diff",
  "git-history": "Git History",
  "git-commit-file": "Commit File",
  welcome: "Welcome",
  new: "New tab",
};

const segments = (folder: string) => folder.replace(/\\/g, "/").split("/").filter(Boolean);

export function tabTitle(tab: Tab): string {
  switch (tab.kind) {
    case "agentic":
      return "Ask Torvanel";
    case "database":
      return "Local Database";
    case "artifacts":
      return "Assets & Artifacts";
    case "panel":
      return PANEL_VIEWS[tab.view] ?? tab.title;
    case "session":
      return tab.title || "Side chat";
    case "terminal": {
      if (tab.customTitle) return tab.customTitle;
      const folder = findLeaf(tab.paneTree, tab.activeLeafId)?.cwd ?? tab.cwd;
      if (!folder) return tab.title || "Terminal";
      return segments(folder).at(-1) ?? "/";
    }
    default:
      return tab.title || FALLBACKS[tab.kind] || tab.title;
  }
}

export function tabHint(tab: Tab): string | null {
  if (tab.kind === "terminal") {
    const folder = findLeaf(tab.paneTree, tab.activeLeafId)?.cwd ?? tab.cwd;
    return folder ? segments(folder).slice(-2).join("/") || null : null;
  }
  if (tab.kind === "editor" || tab.kind === "markdown") return segments(tab.path).at(-2) ?? null;
  return null;
}

const PANEL_ICONS: Record<string, IconName> = {
  files: "folder",
  search: "search",
  "source-control": "git",
  context: "list",
  artifacts: "image",
  device: "processes",
  database: "database",
  preview: "globe",
  "side-thread": "fork",
  processes: "processes",
};

export function tabIconName(tab: Tab): IconName {
  switch (tab.kind) {
    case "terminal":
      return tab.private ? "terminal-tag" : "terminal";
    case "editor":
    case "markdown":
      return "file";
    case "preview":
      return "globe";
    case "database":
      return "database";
    case "artifacts":
      return "image";
    case "panel":
      return PANEL_ICONS[tab.view] ?? "page";
    case "session":
    case "agentic":
      return "agent";
    case "new":
      return "plus";
    case "git-history":
      return "clock";
    case "ai-diff":
    case "review-diff":
    case "git-diff":
    case "git-commit-file":
      return "git";
    default:
      return "page";
  }
}

// A strip's label: a terminal names itself live (its title sequence, then its foreground
// program, then its folder); every other tab by its title.
export const stripLabel = (tab: Tab) => (tab.kind === "terminal" ? tabStripTitle(tab) : tabTitle(tab));

// The icon of a coding agent by its name (lower-cased): the tool's own where the page has it,
// the Pi mark for exactly "pi", the product's logo for the product (under either of its names),
// else the generic agent.
export type AgentMark = IconName | "pi" | "product";
export function agentMark(name: string | undefined): AgentMark {
  const n = (name ?? "").trim().toLowerCase();
  if (n.includes("claude")) return "agent-claude";
  if (n.includes("gemini")) return "agent-gemini";
  if (n.includes("opencode")) return "agent-opencode";
  if (n.includes("grok")) return "agent-grok";
  if (n.includes("codex") || n.includes("gpt") || n.includes("openai")) return "agent-openai";
  if (n === "pi") return "pi";
  if (n.includes("torvanel") || n.includes("kavri")) return "product";
  return "agent";
}
