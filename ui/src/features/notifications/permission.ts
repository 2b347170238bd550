// Whether desktop alerts can appear, for the settings page: native notifications through the
// back end, else the web notification's permission; and the page's texts for it.
import { isDesktopHost, notification } from "../../platform/host";

export type PermissionState = "granted" | "not-granted" | "denied" | "unsupported";

export async function permissionState(): Promise<PermissionState> {
  if (!isDesktopHost()) return "unsupported";
  try {
    return (await notification.isPermissionGranted()) ? "granted" : "not-granted";
  } catch {
    return "unsupported";
  }
}

export async function requestAlertPermission(): Promise<PermissionState> {
  try {
    return (await notification.requestPermission()) === "granted" ? "granted" : "denied";
  } catch {
    return "unsupported";
  }
}

export function permissionDescription(native: boolean, state: PermissionState, linux: boolean): string {
  if (native)
    return linux
      ? "Your desktop's notification settings decide whether these appear. Use Send test to check right now."
      : "Windows decides whether these appear: Settings → System → Notifications → Torvanel. Use Send test to check right now.";
  // On Linux both ways go through the desktop's notification service, which the native check
  // already found missing.
  if (linux && state !== "unsupported")
    return "Desktop alerts are unavailable: no notification service answers on this desktop. The bell and in-app toasts still tell you about your agents.";
  return {
    granted: "Allowed — Torvanel can post desktop alerts.",
    "not-granted": "Not enabled yet. Allow it to get alerts while Torvanel is in the background.",
    denied: "Blocked. Re-enable Torvanel in your OS notification settings to get desktop alerts.",
    unsupported: "Desktop alerts need the desktop app.",
  }[state];
}

export const FLASH_DESCRIPTION = {
  linux: "Mark Torvanel as needing attention while it is unfocused. It stops as soon as you come back.",
  other: "Flash the taskbar button (Windows) or bounce the dock icon (macOS) while Torvanel is unfocused. It stops as soon as you come back.",
};
