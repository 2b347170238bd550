// Background shell processes the back end runs for the workspace: the list `shell_bg_list`
// answers, each named after its command, with the terminal tab showing it and the chat
// session that started it. Names and session tags are remembered per handle outside the list,
// so a refresh keeps them. The terminal's menu shows them and the agent's tools start and tag
// them, so the store lives below both.
import { create } from "zustand";

import { native } from "../../platform/native/native";
import type { ReplyOf } from "../../platform/native/reply";
import type { shellBgList } from "../../platform/native/replies/shell";
import { activateTab, openTerminalTab } from "../tabs/openers";
import { errorText } from "../../platform/strings";

// A process as `shell_bg_list` lists it.
export type BackgroundEntry = ReplyOf<typeof shellBgList>[number];

export interface BackgroundProcess extends BackgroundEntry {
  name: string;
  tabId?: number;
  sessionId?: string;
}

// ---- names after the command ----

const capitalise = (word: string) => (word ? word[0].toUpperCase() + word.slice(1) : word);
const lastPart = (word: string) => word.split("/").filter(Boolean).at(-1) ?? word;

// Prefixes that only launch the real command.
const LAUNCHERS = /^(?:[A-Za-z_][A-Za-z0-9_]*=(?:"[^"]*"|'[^']*'|\S*)\s+|npx\s+|bunx\s+|pnpm\s+exec\s+|yarn\s+run\s+|cross-env\s+)/;

// First match wins.
const BY_CONTENT: ReadonlyArray<readonly [RegExp, string]> = [
  [/vitest/, "Vitest Runner"],
  [/\bjest\b/, "Jest Test Suite"],
  [/\bpytest\b/, "Pytest Runner"],
  [/\bplaywright\b/, "Playwright Tests"],
  [/\bcypress\b/, "Cypress Tests"],
  [/\bcargo\s+test\b/, "Cargo Tests"],
  [/\bgo\s+test\b/, "Go Tests"],
  [/^(?:npm|pnpm|bun|yarn)\s+test\b/, "Test Suite"],
  [/^vite\s+preview\b/, "Vite Preview"],
  [/^vite(?:\s|$)/, "Vite Dev Server"],
  [/\bnext\s+dev\b/, "Next.js Dev Server"],
  [/\bnext\s+build\b/, "Next.js Build"],
  [/\bnext\s+start\b/, "Next.js Prod Server"],
  [/\bastro\s+dev\b/, "Astro Dev Server"],
  [/\bnuxt\s+dev\b/, "Nuxt Dev Server"],
  [/\bremix\s+dev\b/, "Remix Dev Server"],
  [/\bsvelte-?kit\s+dev\b/, "SvelteKit Dev"],
  [/\brun\s+dev\b|\b(?:npm|pnpm|bun|yarn)\s+dev\b/, "Web Dev Server"],
  [/\brun\s+start\b|\b(?:npm|bun|yarn)\s+start\b/, "App Server"],
  [/\bmanage\.py\s+runserver\b/, "Django Dev Server"],
  [/\buvicorn\b/, "Uvicorn Server"],
  [/\bgunicorn\b/, "Gunicorn Server"],
  [/\bflask\s+run\b/, "Flask Server"],
  [/\bfastapi\s+dev\b/, "FastAPI Dev"],
];
const BY_CONTENT_AFTER_PYTHON: ReadonlyArray<readonly [RegExp, string]> = [
  [/\btsc\b.*(?:--watch|\s-w\b)/, "TypeScript Watch"],
  [/^tsc\b/, "TypeScript Build"],
  [/\bcargo\s+watch\b/, "Cargo Watch"],
  [/\bcargo\s+run\b/, "Cargo Run"],
  [/\bcargo\s+build\b/, "Cargo Build"],
  [/\bgo\s+run\b/, "Go Run Server"],
  [/\bgo\s+build\b/, "Go Build"],
  [/\btailwind.*\s(?:-w|--watch)\b/, "Tailwind Watch"],
  [/\brun\s+build\b|\b(?:npm|pnpm)\s+build\b/, "Production Build"],
  [/\bdocker[\s-]compose\b/, "Docker Services"],
  [/^docker\s+run\b/, "Docker Container"],
  [/\bprisma\s+studio\b/, "Prisma Studio"],
  [/\bprisma\s+migrate\b/, "Prisma Migrate"],
  [/\bdrizzle-kit\s+studio\b/, "Drizzle Studio"],
  [/\bsupabase\s+start\b/, "Supabase Local"],
  [/\bredis-server\b/, "Redis Server"],
  [/\bmongod\b/, "MongoDB Service"],
  [/\bbiome\s+(?:check|lint)\b/, "Biome Check"],
  [/\beslint\b/, "ESLint Check"],
  [/\bprettier\b/, "Prettier Formatter"],
];

export function processName(command: string): string {
  let rest = command.trim();
  if (!rest) return "Shell Process";
  for (let m = LAUNCHERS.exec(rest); m; m = LAUNCHERS.exec(rest)) rest = rest.slice(m[0].length).trimStart();
  const filter = /--filter(?:=|\s+)(\S+)\s+(\S+)/.exec(rest);
  if (filter) {
    const pkg = lastPart(filter[1]).replace(/[^A-Za-z0-9_-]/g, "");
    if (pkg) return `${capitalise(pkg)} ${filter[2]}`;
  }
  const lower = rest.toLowerCase();
  for (const [re, name] of BY_CONTENT) if (re.test(lower)) return name;
  if (/^python3?\s/.test(lower)) {
    const script = rest
      .split(/\s+/)
      .slice(1)
      .find((w) => !w.startsWith("-"));
    const file = script ? lastPart(script).replace(/\.py$/i, "") : "";
    return `Python: ${file || "Script"}`;
  }
  for (const [re, name] of BY_CONTENT_AFTER_PYTHON) if (re.test(lower)) return name;
  const words = rest
    .split(/\s+/)
    .filter((w) => w && !w.startsWith("-") && !w.startsWith("/"))
    .slice(0, 2);
  return words.length
    ? words
        .map((w) => capitalise(lastPart(w)))
        .join(" ")
        .slice(0, 26)
    : "Shell Command";
}

// ---- which processes a session sees ----

// Running processes of the session, or every running one when the session has none.
export function menuProcesses<T extends Pick<BackgroundProcess, "exited" | "sessionId">>(processes: readonly T[], sessionId: string | null): T[] {
  const running = processes.filter((p) => !p.exited);
  const mine = sessionId ? running.filter((p) => p.sessionId === sessionId) : [];
  return mine.length ? mine : running;
}

export const processTabTitle = (p: Pick<BackgroundProcess, "name" | "handle">) => `${p.name} (bg-${p.handle})`;

// One refresh: the back end's list with the names, tab ids and session tags kept.
export function mergeProcesses(
  entries: readonly BackgroundEntry[],
  previous: readonly BackgroundProcess[],
  names: ReadonlyMap<number, string>,
  sessions: Map<number, string>,
): BackgroundProcess[] {
  const live = new Set(entries.map((e) => e.handle));
  for (const handle of [...sessions.keys()]) if (!live.has(handle)) sessions.delete(handle);
  const before = new Map(previous.map((p) => [p.handle, p]));
  return entries.map((e) => {
    const was = before.get(e.handle);
    const p: BackgroundProcess = { ...e, name: was?.name ?? names.get(e.handle) ?? processName(e.command) };
    if (was?.tabId !== undefined) p.tabId = was.tabId;
    const sessionId = sessions.get(e.handle) ?? was?.sessionId;
    if (sessionId !== undefined) p.sessionId = sessionId;
    return p;
  });
}

// ---- the store ----

export interface BackgroundProcessStore {
  processes: BackgroundProcess[];
  isLoading: boolean;
  // Why the last listing failed, until one succeeds.
  error: string | null;
  refreshProcesses(): Promise<void>;
  tagProcessSession(handle: number, sessionId: string): void;
  setProcessName(handle: number, name: string): void;
  openInTab(handle: number): number | null;
  // The process whose log is being read.
  activeLogHandle: number | null;
  setActiveLogHandle(handle: number | null): void;
  killProcess(handle: number): Promise<void>;
  // The whole log so far; empty when it cannot be read.
  fetchLogs(handle: number): Promise<string>;
  // Starts a process, remembers its name and session, and returns its handle (none on failure).
  registerBackgroundTab(spec: { command: string; cwd?: string; name?: string; sessionId?: string }): Promise<number | null>;
}

const names = new Map<number, string>();
const sessions = new Map<number, string>();

export const useBackgroundProcesses = create<BackgroundProcessStore>()((set, get) => {
  const update = (handle: number, change: (p: BackgroundProcess) => BackgroundProcess) =>
    set({ processes: get().processes.map((p) => (p.handle === handle ? change(p) : p)) });
  return {
    processes: [],
    isLoading: false,
    error: null,
    activeLogHandle: null,
    setActiveLogHandle(handle) {
      set({ activeLogHandle: handle });
    },
    async killProcess(handle) {
      try {
        await native.shellBgKill(handle);
      } catch (error) {
        console.warn("Failed to kill process:", error);
      }
      await get().refreshProcesses();
    },
    async fetchLogs(handle) {
      try {
        return (await native.shellBgLogs(handle, 0)).bytes;
      } catch (error) {
        console.warn("fetchLogs error for handle", handle, error);
        return "";
      }
    },
    async registerBackgroundTab({ command, cwd, name, sessionId }) {
      let handle: number;
      try {
        handle = await native.shellBgSpawn(command, cwd);
      } catch (error) {
        console.warn("Failed to start background process:", error);
        return null;
      }
      if (!Number.isInteger(handle)) return null;
      names.set(handle, name || processName(command));
      if (sessionId) sessions.set(handle, sessionId);
      await get().refreshProcesses();
      return handle;
    },
    async refreshProcesses() {
      set({ isLoading: true });
      try {
        const entries = await native.shellBgList();
        set({ processes: mergeProcesses(entries, get().processes, names, sessions), error: null });
      } catch (error) {
        // The previous list stays, and the menu says why it may be out of date.
        console.warn("Failed to list background processes:", error);
        set({ error: errorText(error) });
      } finally {
        set({ isLoading: false });
      }
    },
    tagProcessSession(handle, sessionId) {
      sessions.set(handle, sessionId);
      update(handle, (p) => ({ ...p, sessionId }));
    },
    setProcessName(handle, name) {
      names.set(handle, name);
      update(handle, (p) => ({ ...p, name }));
    },
    openInTab(handle) {
      const p = get().processes.find((x) => x.handle === handle);
      if (!p) return null;
      // A tab still showing it is brought forward instead.
      if (p.tabId !== undefined && activateTab(p.tabId)) return null;
      const opened = openTerminalTab({ cwd: p.cwd ?? undefined, title: processTabTitle(p) });
      if (!opened) return null;
      update(handle, (x) => ({ ...x, tabId: opened.tabId }));
      return opened.tabId;
    },
  };
});
