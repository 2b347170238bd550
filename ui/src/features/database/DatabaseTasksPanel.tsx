// The side panel of the workspace's database tasks: what agents ran, newest first, with a way
// into the studio.
import { useEffect, useState } from "react";
import { useStore } from "zustand";

import { taskAge, useDatabaseTasksStore, workspaceTasks, type DbTask } from "./tasks";
import "./database.css";

const CLAMP_LINES = 3;

function TaskCard({ task, now, onOpenStudio }: { task: DbTask; now: number; onOpenStudio(): void }) {
  const [expanded, setExpanded] = useState(false);
  const [copied, setCopied] = useState(false);
  const long = task.statement.split("\n").length > CLAMP_LINES;
  return (
    <li className="tv-db-task" data-db-task={task.type}>
      <div className="tv-db-row">
        <span className={`tv-db-type tv-db-type-${task.type}`}>{task.type}</span>
        <strong className="tv-db-task-title">{task.title}</strong>
        <span className="tv-db-spacer" />
        <span className="tv-muted">{taskAge(task.timestamp, now)}</span>
        <button
          title="Copy statement"
          aria-label="Copy statement"
          onClick={() =>
            void navigator.clipboard?.writeText(task.statement).then(() => {
              setCopied(true);
              setTimeout(() => setCopied(false), 1500);
            })
          }
        >
          {copied ? "✓" : "⧉"}
        </button>
      </div>
      <pre className={`tv-db-statement${expanded ? "" : " clamped"}`}>{task.statement}</pre>
      {long && <button onClick={() => setExpanded((x) => !x)}>{expanded ? "Show less" : "Show full statement"}</button>}
      {task.status === "error" && task.error && <p className="tv-db-error">{task.error}</p>}
      <div className="tv-db-row tv-muted">
        {task.agentName && <span>{task.agentName}</span>}
        <span>{task.durationMs}ms</span>
        {task.rowCount !== undefined && (
          <span>
            {task.rowCount} {task.rowCount === 1 ? "row" : "rows"}
          </span>
        )}
        <span className="tv-db-spacer" />
        <button className="tv-db-link" onClick={onOpenStudio}>
          Studio
        </button>
      </div>
    </li>
  );
}

export function DatabaseTasksPanel({ workspaceId, onOpenFullPage }: { workspaceId: string; onOpenFullPage(): void }) {
  const all = useStore(useDatabaseTasksStore, (s) => s.tasks);
  const tasks = workspaceTasks(all, workspaceId);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, []);
  return (
    <div className="tv-db-panel" data-db-panel>
      <div className="tv-db-row">
        <span className="tv-muted">{tasks.length} tasks</span>
        <span className="tv-db-spacer" />
        <button className="tv-db-primary" onClick={onOpenFullPage}>
          Open Database Studio
        </button>
      </div>
      <div className="tv-db-row">
        <h3>
          Agent Database Tasks <span className="tv-muted">({tasks.length})</span>
        </h3>
        <span className="tv-db-spacer" />
        <button title="Clear database task history" onClick={() => useDatabaseTasksStore.getState().clearTasks(workspaceId)}>
          Clear
        </button>
      </div>
      {tasks.length === 0 ? (
        <div className="tv-db-empty">
          <p>No database tasks yet</p>
          <p className="tv-muted">Queries, migrations, and database operations executed by agents will appear here.</p>
        </div>
      ) : (
        <ul className="tv-db-tasks">
          {tasks.map((t) => (
            <TaskCard key={t.id} task={t} now={now} onOpenStudio={onOpenFullPage} />
          ))}
        </ul>
      )}
    </div>
  );
}
