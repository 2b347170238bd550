// A recording host bridge for page tests: installs `__host_invoke` (and `__host_env` when
// given) and answers from a table: a value, or a function of the arguments that may throw
// or return a promise.
import type { WorkspaceEnv } from "../workspaceEnv";

export interface BridgeCall {
  command: string;
  args: Record<string, unknown>;
}

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface RecordingBridge {
  calls: BridgeCall[];
  answers: Record<string, Answer>;
  last(): BridgeCall | undefined;
  remove(): void;
}

export function installHostBridge(options: { env?: WorkspaceEnv | (() => WorkspaceEnv); answers?: Record<string, Answer> } = {}): RecordingBridge {
  const bridge: RecordingBridge = {
    calls: [],
    answers: { ...(options.answers ?? {}) },
    last: () => bridge.calls.at(-1),
    remove: () => {
      delete globalThis.__host_invoke;
      delete globalThis.__host_env;
    },
  };
  globalThis.__host_invoke = async (command, args) => {
    bridge.calls.push({ command, args });
    if (!(command in bridge.answers)) return null;
    const answer = bridge.answers[command];
    return typeof answer === "function" ? await (answer as (a: Record<string, unknown>) => unknown)(args) : answer;
  };
  if (options.env !== undefined) {
    const env = options.env;
    globalThis.__host_env = typeof env === "function" ? env : () => env;
  }
  return bridge;
}
