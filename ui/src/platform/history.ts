// The shell-history calls as the shell input uses them. They never reject: a failure gives
// null, an empty list or nothing.
import { native } from "./native/native";

export function historySuggest(line: string): Promise<string | null> {
  return native.historySuggest(line).catch(() => null);
}

export function historyCommands(prefix: string, limit = 50): Promise<string[]> {
  return native.historyCommands(prefix, limit).catch(() => []);
}

export function historyList(query: string, limit = 200): Promise<string[]> {
  return native.historyList(query, limit).catch(() => []);
}

// Not waited for.
export function historyRecord(command: string): void {
  native.historyRecord(command).catch(() => {});
}
