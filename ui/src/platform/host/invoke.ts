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

// Converts an absolute file path into a URL of the local-file scheme, for img, video and frames.
export function convertFileSrc(path: string): string {
  return hostInternals().convertFileSrc(path);
}
