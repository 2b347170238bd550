// The page's own device prompts: the user's remembered answer per device kind, and the
// request waiting for the prompt dialog.
import { create } from "zustand";

export type DeviceKind = "microphone" | "camera" | "notifications" | "clipboard";
export type DeviceState = "prompt" | "granted" | "denied";
export const DEVICE_PERMISSIONS_KEY = "torvanel:device-permissions:v1";

export const PROMPT_TEXTS: Record<DeviceKind, { title: string; description: string }> = {
  microphone: { title: "Use your microphone", description: "Torvanel uses speech-to-text to transcribe your voice prompts and commands in real time." },
  camera: { title: "Use your camera", description: "Torvanel needs camera access for multimedia input." },
  notifications: { title: "Enable notifications", description: "Torvanel needs permission to alert you when tasks or background jobs complete." },
  clipboard: { title: "Access clipboard", description: "Torvanel needs clipboard access to read and paste text snippets." },
};

const KINDS: DeviceKind[] = ["microphone", "camera", "notifications", "clipboard"];
type Record4 = Record<DeviceKind, DeviceState>;

function read(): Record4 {
  const out = Object.fromEntries(KINDS.map((k) => [k, "prompt"])) as Record4;
  try {
    const raw = JSON.parse(localStorage.getItem(DEVICE_PERMISSIONS_KEY) ?? "{}") as Partial<Record4>;
    for (const k of KINDS) if (raw[k] === "granted" || raw[k] === "denied") out[k] = raw[k];
  } catch {
    // unreadable: every kind asks again
  }
  return out;
}
function write(states: Record4) {
  try {
    localStorage.setItem(DEVICE_PERMISSIONS_KEY, JSON.stringify(states));
  } catch {
    // storage off: the answer lasts this page only
  }
}

export interface PromptRequest {
  kind: DeviceKind;
  title: string;
  description: string;
  resolve(allowed: boolean): void;
}
export interface BlockedNotice {
  kind: DeviceKind;
  title: string;
  description: string;
}

interface PermissionsState {
  states: Record4;
  request: PromptRequest | null;
  blocked: BlockedNotice | null;
  requestPermission(kind: DeviceKind, title?: string, description?: string, force?: boolean): Promise<boolean>;
  respondToPrompt(allowed: boolean, remember?: boolean): void;
  dismissPrompt(): void;
  resetPermission(kind: DeviceKind): void;
  showBlockedNotice(kind: DeviceKind, title?: string, description?: string): void;
  dismissBlocked(): void;
}

export const useDevicePermissions = create<PermissionsState>((set, get) => ({
  states: read(),
  request: null,
  blocked: null,
  requestPermission(kind, title, description, force = false) {
    const state = get().states[kind];
    if (state === "granted" && !force) return Promise.resolve(true);
    if (state === "denied" && !force) {
      get().showBlockedNotice(kind);
      return Promise.resolve(false);
    }
    get().request?.resolve(false);
    return new Promise<boolean>((resolve) =>
      set({ request: { kind, title: title ?? PROMPT_TEXTS[kind].title, description: description ?? PROMPT_TEXTS[kind].description, resolve } }),
    );
  },
  respondToPrompt(allowed, remember = true) {
    const request = get().request;
    if (!request) return;
    if (remember) {
      const states = { ...get().states, [request.kind]: allowed ? "granted" : "denied" };
      write(states);
      set({ states });
    }
    set({ request: null });
    request.resolve(allowed);
  },
  dismissPrompt() {
    const request = get().request;
    set({ request: null });
    request?.resolve(false);
  },
  resetPermission(kind) {
    const states = { ...get().states, [kind]: "prompt" as const };
    write(states);
    set({ states, blocked: null });
  },
  showBlockedNotice(kind, title, description) {
    set({
      blocked: {
        kind,
        title: title ?? `${PROMPT_TEXTS[kind].title} (Blocked)`,
        description: description ?? `Permission for ${kind} was previously blocked. Update site settings to allow access.`,
      },
    });
  },
  dismissBlocked: () => set({ blocked: null }),
}));
