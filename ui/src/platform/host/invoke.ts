import { hostInternals } from "./internals";

export type InvokeArgs = Record<string, unknown> | ArrayBuffer | Uint8Array;

export interface InvokeOptions {
  // Request headers, sent with a raw body (pty_write reads "x-pty-id").
  headers?: Record<string, string>;
}

// Calls a back-end command or a shell-plugin operation ("plugin:window|minimize"). Resolves with
// the command's JSON result; rejects with its error text unchanged.
export function invoke<T = unknown>(command: string, args: InvokeArgs = {}, options?: InvokeOptions): Promise<T> {
  return hostInternals().invoke(command, args, options?.headers) as Promise<T>;
}

// Calls a JSON command like invoke, by the host's quicker road where it has one (a script
// message, no network request): for small calls that come often and are waited on, such as a
// language server's messages. Posts reach the back end in the order they were made.
export function post<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const internals = hostInternals();
  return (internals.post ? internals.post(command, args) : internals.invoke(command, args)) as Promise<T>;
}

// A raw call whose body is the UTF-8 bytes of `text` (pty_write's form, with its headers), by
// the quicker road where the host has one: a keystroke's way to its shell.
export function postRaw<T = unknown>(command: string, text: string, options?: InvokeOptions): Promise<T> {
  const internals = hostInternals();
  if (internals.postRaw) return internals.postRaw(command, text, options?.headers) as Promise<T>;
  return internals.invoke(command, encoder.encode(text), options?.headers) as Promise<T>;
}

const encoder = new TextEncoder();

// Converts an absolute file path into a URL of the local-file scheme, for img, video and frames.
export function convertFileSrc(path: string): string {
  return hostInternals().convertFileSrc(path);
}
