// The side pane's "Sub-Agents & Processes" panel: the chat's delegated runs (each opening its
// read-only transcript beside the chat) and the workspace's background processes (each opening
// its log tab; a running one can be stopped). The list refreshes when the panel shows and on
// "Refresh".
import { useEffect } from "react";
import { useStore } from "zustand";

import { openSubagentTranscript, SubagentRunLabel, useChatStore, type SubagentRecord } from "../../features/chat";
import { Icon } from "../../kit/icons";
import { useSidePaneStore } from "../../workspace/layout/sidePaneStore";
import { useBackgroundProcesses, type BackgroundProcess } from "../../workspace/processes/backgroundProcesses";
import type { TabsStore } from "../../workspace/tabs/tabsModel";

const NO_RUNS: SubagentRecord[] = [];

// Running processes first, each group newest first.
export function processOrder(list: readonly BackgroundProcess[]): BackgroundProcess[] {
  return [...list].sort((a, b) => Number(a.exited) - Number(b.exited) || b.started_at_ms - a.started_at_ms);
}

export const processStatus = (p: Pick<BackgroundProcess, "exited" | "exit_code">) =>
  !p.exited ? "Running" : p.exit_code === null || p.exit_code === undefined ? "Exited" : `Exited (${p.exit_code})`;

export function ProcessesPanel({ tabs }: { tabs: TabsStore }) {
  const sessionId = useStore(useChatStore, (s) => s.activeSessionId);
  const runs = useStore(useChatStore, (s) => (sessionId ? (s.sessionSubagents[sessionId] ?? NO_RUNS) : NO_RUNS));
  const processes = useStore(useBackgroundProcesses, (s) => s.processes);
  const error = useStore(useBackgroundProcesses, (s) => s.error);
  useEffect(() => void useBackgroundProcesses.getState().refreshProcesses(), []);
  const openSideThreads = () => {
    const id = tabs.getState().openPanelTab("side-thread");
    if (sessionId) useSidePaneStore.getState().open(sessionId, id);
  };
  const shown = processOrder(processes);
  return (
    <div className="tv-processes" data-processes-panel>
      <header className="tv-processes-head">
        <Icon name="processes" />
        <strong>Sub-Agents &amp; Processes</strong>
        <button aria-label="Refresh processes" title="Refresh" data-processes-refresh onClick={() => void useBackgroundProcesses.getState().refreshProcesses()}>
          <Icon name="refresh" />
        </button>
      </header>
      <h3>Sub-agents</h3>
      {runs.length === 0 ? (
        <p className="tv-muted" data-no-subagents>
          No sub-agents in this chat.
        </p>
      ) : (
        <ul>
          {runs.map((run) => (
            <li key={run.subagentId}>
              <button className="tv-processes-row" data-processes-run={run.subagentId} onClick={() => openSubagentTranscript(sessionId, run, openSideThreads)}>
                <SubagentRunLabel run={run} />
              </button>
            </li>
          ))}
        </ul>
      )}
      <h3>Background processes</h3>
      {error && (
        <p className="tv-terminal-menu-error" role="alert">
          {error}
        </p>
      )}
      {shown.length === 0 ? (
        <p className="tv-muted" data-no-processes>
          No background processes.
        </p>
      ) : (
        <ul>
          {shown.map((p) => (
            <li key={p.handle} className="tv-processes-item">
              <button
                className="tv-processes-row"
                title={p.command}
                data-processes-process={p.handle}
                onClick={() => useBackgroundProcesses.getState().openInTab(p.handle)}
              >
                <span>
                  {p.name} <span className="tv-muted">bg-{p.handle}</span>
                </span>
                <span className={`tv-run-badge${p.exited ? "" : " running"}`}>{processStatus(p)}</span>
              </button>
              {!p.exited && (
                <button
                  aria-label={`Stop ${p.name}`}
                  title="Stop"
                  data-processes-stop={p.handle}
                  onClick={() => void useBackgroundProcesses.getState().killProcess(p.handle)}
                >
                  <Icon name="stop" />
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
