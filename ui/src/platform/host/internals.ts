// The native half of the bridge, which the desktop host injects into pages of the app origin
// only (see src/host/gtk/bridge.js). Pages anywhere else have none.
export type ChannelCallback = (message: unknown) => void;

export interface HostInternals {
  readonly label: string;
  // The GL renderer's name as the host read it (empty when it could not tell).
  readonly glRenderer?: string;
  invoke(command: string, payload?: unknown, headers?: Record<string, string>): Promise<unknown>;
  // A JSON call by the quicker script-message road, in order with the other posts.
  post?(command: string, payload?: unknown): Promise<unknown>;
  // A raw call by the same road: the body is the UTF-8 bytes of `text`, with request headers.
  postRaw?(command: string, text: string, headers?: Record<string, string>): Promise<unknown>;
  // A manual channel acknowledges its raw messages itself (ack); others are acknowledged
  // when their callback returns.
  registerChannel(callback: ChannelCallback, options?: { manualAck?: boolean }): number;
  // Tells the host that `bytes` raw bytes of channel `id` were taken, so its sender may go on.
  ack?(id: number, bytes: number): void;
  unregisterChannel(id: number): void;
  convertFileSrc(path: string): string;
}

declare global {
  interface Window {
    __TORVANEL_INTERNALS__?: HostInternals;
  }
}

export function hostInternals(): HostInternals {
  const internals = typeof window !== "undefined" ? window.__TORVANEL_INTERNALS__ : undefined;
  if (!internals) throw new Error("The Torvanel host bridge is not available in this page");
  return internals;
}

export function isDesktopHost(): boolean {
  return typeof window !== "undefined" && window.__TORVANEL_INTERNALS__ !== undefined;
}
