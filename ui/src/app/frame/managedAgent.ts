// Starts a coding agent for a chat: a new terminal tab in the working folder runs the agent
// program, and once its interface is up the task goes in as one bracketed paste and is
// submitted. The pane is registered as the chat's managed agent at once; every failure on the
// way (the program does not start, its interface never appears, the pane is closed) drops the
// record quietly.
import { useManagedAgents } from "../../workspace/agents/managedAgents";
import { leafIds } from "../../workspace/panes/paneTree";
import { writeWhenReady, type TabsStore } from "../../workspace/tabs/tabsModel";
import type { TerminalPort } from "../../workspace/tabs/terminalPort";
import { stripControls, wrappedPasteWrite, type TerminalWrite } from "../../features/terminal";

export const AGENT_PROGRAM = "claude";
export const READY_POLL_MS = 120;
export const READY_TIMEOUT_MS = 8000;
const READY_LINES = 120;
const SUBMIT_DELAY_MS = 120;
const TITLE_TASK_CHARS = 32;
export const AGENT_TIMEOUT_LOG = "[torvanel] Claude TUI did not appear in time; aborting prompt send";

export interface SpawnDeps {
  tabs: TabsStore;
  port: TerminalPort;
  writeSafe(leafId: string, write: TerminalWrite): boolean;
  getBuffer(leafId: string, lines: number): string;
  enableHooks(agent: string): Promise<unknown>;
}

// Line breaks and the blanks around them become one blank.
export const oneLineTask = (task: string) => task.trim().replace(/[^\S\r\n]*[\r\n]+[^\S\r\n]*/g, " ");

export const agentTabTitle = (task: string) => `${AGENT_PROGRAM} · ${task.length > TITLE_TASK_CHARS ? `${task.slice(0, TITLE_TASK_CHARS)}…` : task}`;

// The agent's interface is drawn: its hint line is on screen.
const interfaceUp = (screen: string) => screen.includes("shortcuts") || screen.includes("? for");

export function spawnManagedAgent(deps: SpawnDeps, cwd: string | null, task: unknown, sessionId: unknown): { tabId: number; leafId: number } | null {
  if (typeof task !== "string" || typeof sessionId !== "string" || !sessionId) return null;
  // Control bytes go before anything shows or keeps the task.
  const line = stripControls(oneLineTask(task));
  if (!line || !cwd) return null;
  const { tabId, leafId } = deps.tabs.getState().newAgentTab(cwd, agentTabTitle(line));
  useManagedAgents.getState().register({ leafId, tabId, sessionId, task: line, cwd });
  void handOver(deps, leafId, line);
  return { tabId, leafId };
}

const paneAlive = (tabs: TabsStore, leafId: number) => tabs.getState().tabs.some((t) => t.kind === "terminal" && leafIds(t.paneTree).includes(leafId));

// An agent whose pane was closed goes with it: the program's exit arrives after the pane's
// session is gone, when its terminal no longer names a pane.
export function installManagedAgentPruning(tabs: TabsStore): () => void {
  return tabs.subscribe((s, prev) => {
    if (s.tabs === prev.tabs) return;
    for (const agent of useManagedAgents.getState().agents) if (!paneAlive(tabs, agent.leafId)) useManagedAgents.getState().remove(agent.leafId);
  });
}

async function handOver(deps: SpawnDeps, leafId: number, task: string): Promise<void> {
  const agents = useManagedAgents.getState();
  const leaf = String(leafId);
  await Promise.all([deps.enableHooks(AGENT_PROGRAM).catch(() => {}), deps.port.whenReady(leafId)]);
  if (!(await writeWhenReady(deps.port, leafId, AGENT_PROGRAM))) return agents.remove(leafId);
  for (let waited = 0; !interfaceUp(deps.getBuffer(leaf, READY_LINES)); waited += READY_POLL_MS) {
    if (!paneAlive(deps.tabs, leafId)) return agents.remove(leafId);
    if (waited >= READY_TIMEOUT_MS) {
      console.warn(AGENT_TIMEOUT_LOG);
      return agents.remove(leafId);
    }
    await deps.port.sleep(READY_POLL_MS);
  }
  if (!paneAlive(deps.tabs, leafId) || !deps.writeSafe(leaf, wrappedPasteWrite(task))) return agents.remove(leafId);
  await deps.port.sleep(SUBMIT_DELAY_MS);
  deps.writeSafe(leaf, { ok: true, data: "\r" });
  useManagedAgents.getState().setPhase(leafId, "working");
}
