// The window's actions as values: every feature that wants the window to do something (open a
// tab, a panel, a dialog, a folder; show a toast; rename a terminal) dispatches one of these,
// and the frame installs one handler per kind. The handler table is a mapped type over the
// kinds, so an action nobody handles is a compile error rather than a button that does nothing.
//
// An action dispatched before the frame has installed its handlers waits for them; the answer
// says whether the action ran, so a caller reports success only after it did.
import type { PanelView } from "../panes/savedLayout";

export interface TerminalTabOptions {
  command?: string;
  cwd?: string;
  title?: string;
}

export type PaletteMode = "content" | "commands";

export type WindowAction =
  // Tabs and views
  | { kind: "open-agentic" }
  | { kind: "open-settings"; section?: string }
  | { kind: "open-settings-tab"; section?: string }
  | { kind: "open-preview"; url: string }
  | { kind: "show-diff"; path: string; repoRoot?: string }
  | { kind: "open-terminal"; options: TerminalTabOptions }
  | { kind: "new-terminal"; cwd?: string }
  | { kind: "activate-tab"; id: number }
  | { kind: "open-file"; path: string; pin: boolean }
  // A Markdown file in its rendered tab, any other in the editor
  | { kind: "open-path"; path: string }
  | { kind: "open-database"; table?: string }
  | { kind: "open-new-tab" }
  | { kind: "open-panel"; view: PanelView }
  | { kind: "open-artifacts" }
  | { kind: "rename-terminal"; leafId: number; title: string }
  // Menu actions
  | { kind: "open-palette"; mode: PaletteMode }
  | { kind: "open-file-picker" }
  | { kind: "open-folder" }
  | { kind: "close-tab" }
  | { kind: "open-git-graph" }
  | { kind: "open-source-control" }
  | { kind: "new-editor" }
  | { kind: "toggle-sidebar" }
  | { kind: "open-sessions" }
  // Chat and window
  | { kind: "toggle-context" }
  | { kind: "export-chat"; sessionId: string }
  | { kind: "minimize-chat" }
  | { kind: "attach-file"; path: string }
  | { kind: "set-theme"; id: string }
  | { kind: "toggle-block-input" }
  | { kind: "toast"; message: string; tone?: "info" | "success" | "error" };

export type ActionKind = WindowAction["kind"];
export type ActionOf<K extends ActionKind> = Extract<WindowAction, { kind: K }>;

// What an action did: it ran, or why not in the words a user reads.
export type ActionOutcome = { ok: true } | { ok: false; reason: string };
export const ran: ActionOutcome = Object.freeze({ ok: true });
export const refused = (reason: string): ActionOutcome => ({ ok: false, reason });

type Answer = ActionOutcome | void;
export type ActionHandlers = { [K in ActionKind]: (action: ActionOf<K>) => Answer | Promise<Answer> };

let handlers: ActionHandlers | null = null;
let waiting: Array<() => void> = [];

// The frame's table; the returned function takes it away again (only if it is still the one).
export function installActionHandlers(table: ActionHandlers): () => void {
  handlers = table;
  const queued = waiting;
  waiting = [];
  queued.forEach((run) => run());
  return () => {
    if (handlers === table) handlers = null;
  };
}

export const actionHandlersInstalled = () => handlers !== null;

async function run(table: ActionHandlers, action: WindowAction): Promise<ActionOutcome> {
  try {
    const handler = table[action.kind] as (a: WindowAction) => Answer | Promise<Answer>;
    return (await handler(action)) ?? ran;
  } catch (error) {
    console.error(`[torvanel] the action ${action.kind} failed:`, error);
    return refused(error instanceof Error && error.message ? error.message : "That did not work.");
  }
}

// How long an action waits for the frame before it is given up, unrun.
export const ACTION_WAIT_MS = 10_000;
export const NOT_READY = "The window is not ready yet; try again in a moment.";

export function dispatch(action: WindowAction): Promise<ActionOutcome> {
  const table = handlers;
  if (table) return run(table, action);
  return new Promise((resolve) => {
    const go = () => {
      clearTimeout(timer);
      resolve(run(handlers!, action));
    };
    const timer = setTimeout(() => {
      waiting = waiting.filter((w) => w !== go);
      resolve(refused(NOT_READY));
    }, ACTION_WAIT_MS);
    waiting.push(go);
  });
}

// Named window events other code may raise for the same actions (extensions, the older views,
// tests): each turns its detail into an action of the table.
type Detail = Record<string, unknown>;
const str = (v: unknown) => (typeof v === "string" ? v : "");

const MENU_ACTIONS: Readonly<Record<string, (d: Detail) => WindowAction>> = {
  "open-palette": (d) => ({ kind: "open-palette", mode: d.mode === "content" ? "content" : "commands" }),
  "open-file-picker": () => ({ kind: "open-file-picker" }),
  "open-folder": () => ({ kind: "open-folder" }),
  "close-tab": () => ({ kind: "close-tab" }),
  "open-git-graph": () => ({ kind: "open-git-graph" }),
  "open-source-control": () => ({ kind: "open-source-control" }),
  "new-editor": () => ({ kind: "new-editor" }),
  "toggle-sidebar": () => ({ kind: "toggle-sidebar" }),
  "open-sessions": () => ({ kind: "open-sessions" }),
};

// A menu action by its name, as slash commands and menus name them; null for an unknown name.
export function menuAction(name: string, mode?: PaletteMode): WindowAction | null {
  const make = Object.hasOwn(MENU_ACTIONS, name) ? MENU_ACTIONS[name] : undefined;
  return make ? make(mode ? { mode } : {}) : null;
}

export const WINDOW_EVENTS: Readonly<Record<string, (detail: unknown) => WindowAction | null>> = {
  "torvanel:open-agentic": () => ({ kind: "open-agentic" }),
  "torvanel:open-settings": (d) => ({ kind: "open-settings", section: str((d as Detail)?.tab) || undefined }),
  "torvanel:open-settings-tab": (d) => ({ kind: "open-settings-tab", section: str((d as Detail)?.tab) || undefined }),
  "torvanel:open-preview-tab": (d) => ({ kind: "open-preview", url: str((d as Detail)?.url) }),
  "torvanel:show-diff": (d) => {
    const o = (d ?? {}) as Detail;
    return str(o.path) ? { kind: "show-diff", path: str(o.path), repoRoot: str(o.repoRoot) || undefined } : null;
  },
  "torvanel:terminal-rename": (d) => {
    const o = (d ?? {}) as Detail;
    const leafId = Number(o.leafId);
    return Number.isFinite(leafId) && str(o.title) ? { kind: "rename-terminal", leafId, title: str(o.title) } : null;
  },
  "torvanel:ui-action": (d) => {
    const o = (d ?? {}) as Detail;
    return menuAction(str(o.action), o.mode === "content" ? "content" : undefined);
  },
  "torvanel:toggle-block-input": () => ({ kind: "toggle-block-input" }),
  "torvanel:open-terminal-tab": (d) => ({ kind: "open-terminal", options: (d ?? {}) as TerminalTabOptions }),
  "torvanel:activate-tab": (d) => (typeof d === "number" ? { kind: "activate-tab", id: d } : null),
  "torvanel:open-file-tab": (d) => {
    const o = (d ?? {}) as Detail;
    return str(o.path) ? { kind: "open-file", path: str(o.path), pin: o.pin !== false } : null;
  },
  "torvanel:open-database-tab": (d) => ({ kind: "open-database", table: str((d as Detail)?.table) || undefined }),
  "torvanel:open-new-tab": () => ({ kind: "open-new-tab" }),
  "torvanel:open-panel-tab": (d) => {
    const view = str((d as Detail)?.view);
    return view ? { kind: "open-panel", view: view as PanelView } : null;
  },
  "torvanel:open-artifacts-tab": () => ({ kind: "open-artifacts" }),
};

// The shell's side-pane requests (from the agent's desktop tools); null for one this window has no action for.
export function sidePaneAction(p: Detail): WindowAction | null {
  switch (p.action) {
    case "open_file":
      return str(p.path) ? { kind: "open-path", path: str(p.path) } : null;
    case "open_browser":
      return { kind: "open-preview", url: str(p.url) };
    case "open_terminal":
      return { kind: "new-terminal" };
    case "open_panel":
      return str(p.view) ? { kind: "open-panel", view: str(p.view) as PanelView } : null;
    case "open_diff":
      return str(p.path) ? { kind: "show-diff", path: str(p.path), repoRoot: str(p.repoRoot) || undefined } : null;
    default:
      return null;
  }
}

// The window's ears for those events; the returned function stops listening.
export function listenToWindowEvents(target: EventTarget = window): () => void {
  const ears = Object.entries(WINDOW_EVENTS).map(([name, parse]) => {
    const ear = (e: Event) => {
      const action = parse((e as CustomEvent).detail);
      if (action) void dispatch(action);
    };
    target.addEventListener(name, ear);
    return () => target.removeEventListener(name, ear);
  });
  return () => ears.forEach((stop) => stop());
}
