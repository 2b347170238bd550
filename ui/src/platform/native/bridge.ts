// How a back-end command is reached: through a host bridge when the host page injected one
// (`__host_invoke`, `__host_env`), otherwise through the desktop host's invoke. Every call of
// the facade and of the small services goes through `callCommand`.
import { Channel, invoke, isDesktopHost } from "../host";
import type { WorkspaceEnv } from "./env";

export type HostInvoke = (command: string, args: Record<string, unknown>) => Promise<unknown> | unknown;
export type HostEnv = () => WorkspaceEnv;

declare global {
  var __host_invoke: HostInvoke | undefined;
  var __host_env: HostEnv | undefined;
}

// The bridge hooks are read on every call: a host may inject them after the page loaded.
export function hostInvoke(): HostInvoke | undefined {
  const hook = globalThis.__host_invoke;
  return typeof hook === "function" ? hook : undefined;
}

export function hostEnv(): HostEnv | undefined {
  const hook = globalThis.__host_env;
  return typeof hook === "function" ? hook : undefined;
}

// True when back-end commands can be called at all: a host bridge or the desktop host.
export function isNativeHarnessAvailable(): boolean {
  return hostInvoke() !== undefined || isDesktopHost();
}

// Calls one command. Resolves with its result; rejects with its error text unchanged (also
// when no host is there, with the bridge's own message).
export async function callCommand<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = hostInvoke();
  if (bridge) return (await bridge(command, args)) as T;
  return invoke<T>(command, args);
}

// The value of a stream argument: a channel of the desktop host whose messages go to
// `handler`; under a host bridge the handler itself, which the host calls per message.
export function streamArgument<T>(handler: (message: T) => void): unknown {
  if (hostInvoke()) return handler;
  return new Channel<T>(handler);
}
