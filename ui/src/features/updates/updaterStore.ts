// The update check. This desktop build installs through the distribution's package manager, so
// a newer release is shown with its install commands and package link; nothing is downloaded or
// installed from here. A found update stays pending for the page's life and can be reopened.
import { create } from "zustand";

import { now } from "../../platform/clock";
import { updater } from "../../platform/host";
import { LOCAL_KEYS, readLocal, writeLocal } from "../../platform/localState";
import { CHECK_INTERVAL_MS, INVALID_VERSION, isNewer, releaseUrl, safeVersion } from "./updateRules";

export interface ManualUpdate {
  version: string;
  currentVersion: string;
  body: string;
  releaseUrl: string;
}

export type UpdateStatus =
  { kind: "idle" } | { kind: "checking" } | { kind: "manual-available"; info: ManualUpdate } | { kind: "uptodate" } | { kind: "error"; message: string };

// What the host's updater answers: null when its own comparison finds nothing newer.
export interface HostOffer {
  currentVersion: string;
  version: string;
  rawJson: Record<string, unknown>;
  close?(): Promise<void>;
}

export const updaterSeams = {
  check: (): Promise<HostOffer | null> => updater.check(),
};

interface UpdaterState {
  status: UpdateStatus;
  pending: ManualUpdate | null;
  check(manual?: boolean): Promise<void>;
  // "Install & Relaunch": here, showing the pending update's commands again.
  install(): void;
  dismiss(): void;
  reopen(): void;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error)) || "Could not check for updates.";

export const useUpdater = create<UpdaterState>()((set, get) => ({
  status: { kind: "idle" },
  pending: null,
  async check(manual = false) {
    if (get().status.kind === "checking") return;
    const last = Number(readLocal(LOCAL_KEYS.updaterLastCheck) ?? "");
    if (!manual && Number.isFinite(last) && last > 0 && now() - last < CHECK_INTERVAL_MS) return;
    set({ status: { kind: "checking" } });
    try {
      const offer = await updaterSeams.check();
      void offer?.close?.().catch(() => {});
      const raw = offer?.rawJson?.version;
      if (offer && raw === undefined) throw new Error("update manifest has no version");
      const version = offer ? safeVersion(raw) : null;
      if (offer && version === null) throw new Error(INVALID_VERSION);
      if (offer && version && isNewer(version, offer.currentVersion)) {
        const info = { version, currentVersion: offer.currentVersion, body: "", releaseUrl: releaseUrl(offer.rawJson) };
        set({ status: { kind: "manual-available", info }, pending: info });
        return;
      }
      writeLocal(LOCAL_KEYS.updaterLastCheck, String(now()));
      set({ status: { kind: "uptodate" }, pending: null });
    } catch (error) {
      set({ status: { kind: "error", message: errorText(error) } });
    }
  },
  install() {
    get().reopen();
  },
  dismiss: () => set({ status: { kind: "idle" } }),
  reopen() {
    const info = get().pending;
    if (info) set({ status: { kind: "manual-available", info } });
  },
}));

// A failed check in plain words: what went wrong and what to do, not the updater's own text.
export function updateFailureText(message: string): string {
  const m = message.toLowerCase();
  if (/no update endpoint|plain http/.test(m))
    return "Could not check for updates: this build has no update server set up. Check the releases page for newer versions.";
  if (/server answered (\d+)/.test(m)) return "Could not check for updates: the update server is having trouble right now. Try again later.";
  if (/manifest|invalid version|not json|too large/.test(m))
    return "Could not check for updates: the update server's answer could not be read. Try again later, or check the releases page.";
  if (/update check failed|network|connect|resolve|timed out|timeout|dns|unreachable|fetch/.test(m))
    return "Could not check for updates: the update server could not be reached. Check your internet connection and try again.";
  return "Could not check for updates. Try again later.";
}

export function statusLine(status: UpdateStatus): string {
  switch (status.kind) {
    case "checking":
      return "Checking for updates…";
    case "manual-available":
      return `Update v${status.info.version} is available.`;
    case "uptodate":
      return "You are on the latest version.";
    case "error":
      return updateFailureText(status.message);
    default:
      return "Check for the latest Torvanel desktop release.";
  }
}

// The About page's one button: a found update, also one put off with "Later", is shown again
// ("View update"); otherwise a check.
export function aboutButton(status: UpdateStatus, pending: ManualUpdate | null): { label: string; run: "reopen" | "check"; disabled: boolean } {
  if (status.kind === "manual-available" || (status.kind === "idle" && pending)) return { label: "View update", run: "reopen", disabled: false };
  return { label: "Check for Updates", run: "check", disabled: status.kind === "checking" };
}
