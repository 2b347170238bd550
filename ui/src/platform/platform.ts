// Platform facts and key labels. The platform name comes once from the host's OS plugin;
// until it has answered (and outside the desktop host, or when it fails) the name is empty
// and the labels are the non-macOS ones.
import { isDesktopHost, os } from "./host";

export let platformName = "";
export let isMac = false;
export let isLinux = false;
export let isWindows = false;
// Our own title bar and window controls: wherever the platform is known and is not macOS.
export let usesCustomChrome = false;
export let modKey = "Ctrl";
export let modEventName: "meta" | "ctrl" = "ctrl";
export let altKey = "Alt";
export let shiftKey = "Shift";
export let keyJoiner = "+";

export function applyPlatform(name: string): void {
  platformName = name;
  isMac = name === "macos";
  isLinux = name === "linux";
  isWindows = name === "windows";
  usesCustomChrome = name !== "" && !isMac;
  modKey = isMac ? "⌘" : "Ctrl";
  modEventName = isMac ? "meta" : "ctrl";
  altKey = isMac ? "⌥" : "Alt";
  shiftKey = isMac ? "⇧" : "Shift";
  keyJoiner = isMac ? "" : "+";
}

async function loadPlatform(): Promise<void> {
  let name = "";
  if (isDesktopHost()) {
    try {
      const answered = await os.platform();
      name = typeof answered === "string" ? answered : "";
    } catch {
      name = "";
    }
  }
  applyPlatform(name);
}

// Settles once the facts above are final.
export const platformReady: Promise<void> = loadPlatform();

export function joinKeyLabels(...parts: string[]): string {
  return parts.join(keyJoiner);
}
