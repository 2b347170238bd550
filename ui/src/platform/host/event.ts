import { Channel } from "./channel";
import { hostInternals } from "./internals";
import { invoke } from "./invoke";

export interface HostEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: HostEvent<T>) => void;
export type UnlistenFn = () => void;

// Listens to a shell event in this window; the returned function stops listening.
export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const channel = new Channel<HostEvent<T>>(handler);
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, handler: channel });
  } catch (error) {
    channel.close();
    throw error;
  }
  return () => {
    channel.close();
    invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };
}

// Listens for the next event only.
export async function once<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  let fired = false;
  let unlisten: UnlistenFn | undefined;
  const stop = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    unlisten?.();
    handler(e);
  });
  unlisten = stop;
  // The event may have come before the listener's handle did.
  if (fired) stop();
  return stop;
}

// Sends an event to every window (and to the back end's listeners).
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit", { event, payload: payload ?? null });
}

// Sends an event to the window labelled `target`.
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit_to", { target, event, payload: payload ?? null });
}

export function currentLabel(): string {
  return hostInternals().label;
}
