// Thin wrappers over the shell-history commands. They never reject: a failure gives null,
// an empty list or nothing.
import { callCommand } from "./native/bridge";

export async function historySuggest(line: string): Promise<string | null> {
  try {
    const answer = await callCommand<unknown>("history_suggest", { line });
    return typeof answer === "string" ? answer : null;
  } catch {
    return null;
  }
}

async function list<T>(command: string, args: Record<string, unknown>): Promise<T[]> {
  try {
    const answer = await callCommand<unknown>(command, args);
    return Array.isArray(answer) ? (answer as T[]) : [];
  } catch {
    return [];
  }
}

export const historyCommands = (prefix: string, limit = 50) => list<string>("history_commands", { prefix, limit });
export const historyList = <T = unknown>(query: string, limit = 200) => list<T>("history_list", { query, limit });

// Not waited for.
export function historyRecord(command: string): void {
  callCommand("history_record", { command }).catch(() => {});
}
