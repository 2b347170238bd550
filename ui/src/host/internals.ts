// The native half of the bridge, which the desktop host injects into pages of the app origin
// only (see src/host/gtk/bridge.js). Pages anywhere else have none.
export type ChannelCallback = (message: unknown) => void;

export interface HostInternals {
  readonly label: string;
  invoke(command: string, payload?: unknown, headers?: Record<string, string>): Promise<unknown>;
  registerChannel(callback: ChannelCallback): number;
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
