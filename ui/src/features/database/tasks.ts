// The history of database work agents did: queries, migrations and migration commands run
// in a shell, newest first, kept in local storage. A damaged entry reads as no history.
import { create } from "zustand";

import { DB_TASKS_MAX, LOCAL_KEYS, readLocalJson, writeLocalJson } from "../../platform/localState";

export type DbTaskType = "query" | "migration" | "command";

export interface DbTask {
  id: string;
  type: DbTaskType;
  title: string;
  statement: string;
  status: "success" | "error";
  durationMs: number;
  rowCount?: number;
  error?: string;
  agentName?: string;
  workspaceId?: string;
  source: string;
  timestamp: number;
}

export type NewDbTask = Omit<DbTask, "id" | "timestamp" | "source"> & { source?: string };

const isTask = (t: unknown): t is DbTask => !!t && typeof t === "object" && typeof (t as DbTask).id === "string" && typeof (t as DbTask).statement === "string";

export function readTasks(): DbTask[] {
  const stored = readLocalJson<unknown>(LOCAL_KEYS.dbTasks, []);
  return Array.isArray(stored) ? stored.filter(isTask).slice(0, DB_TASKS_MAX) : [];
}

const taskId = (now: number) => `task_${now}_${Math.random().toString(36).slice(2, 7).padEnd(5, "0")}`;

export interface DbTasksStore {
  tasks: DbTask[];
  addTask(task: NewDbTask): DbTask;
  updateTask(id: string, changes: Partial<DbTask>): void;
  // Removes one workspace's tasks, or all of them without an id.
  clearTasks(workspaceId?: string): void;
}

export const useDatabaseTasksStore = create<DbTasksStore>()((set, get) => {
  const save = (tasks: DbTask[]) => {
    set({ tasks });
    writeLocalJson(LOCAL_KEYS.dbTasks, tasks);
  };
  return {
    tasks: readTasks(),
    addTask(input) {
      const now = Date.now();
      const task: DbTask = { ...input, source: input.source ?? "agent", id: taskId(now), timestamp: now };
      save([task, ...get().tasks].slice(0, DB_TASKS_MAX));
      return task;
    },
    updateTask(id, changes) {
      save(get().tasks.map((t) => (t.id === id ? { ...t, ...changes, id } : t)));
    },
    clearTasks(workspaceId) {
      save(workspaceId ? get().tasks.filter((t) => t.workspaceId !== workspaceId) : []);
    },
  };
});

// The tasks the panel of one workspace shows: its own and those recorded without one.
export const workspaceTasks = (tasks: readonly DbTask[], workspaceId: string) => tasks.filter((t) => !t.workspaceId || t.workspaceId === workspaceId);

export function taskAge(timestamp: number, now: number): string {
  const s = Math.max(0, (now - timestamp) / 1000);
  if (s < 30) return "just now";
  if (s < 3600) return `${Math.max(1, Math.floor(s / 60))}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  return `${Math.floor(s / 86400)}d ago`;
}
