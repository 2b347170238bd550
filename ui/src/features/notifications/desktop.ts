// Desktop alerts: the back end's native notifications first, else the notification plugin's
// web fallback when permitted; and the test alert the settings page sends.
import { isDesktopHost, notification } from "../../platform/host";
import { native } from "../../platform/native";
import { now } from "../../platform/clock";
import type { NoticeKind } from "./list";

export interface AlertPayload {
  id: string;
  sessionId: string;
  kind: NoticeKind;
  title: string;
  body: string;
  chatTitle: string;
  action: string;
}

export const WEB_BODY_LIMIT = 220;

// Both answers hold for the page's life: the back end's support does not change, and a grant
// is not taken back while the page runs.
let supported: Promise<boolean> | null = null;
let granted = false;

export function nativeAlertsSupported(): Promise<boolean> {
  if (!isDesktopHost()) return Promise.resolve(false);
  supported ??= native.torvNotifySupported().catch(() => false);
  return supported;
}

// The web notification's text: the trimmed body cut to its limit, or the title without one.
export function webAlertBody(title: string, body: string): string {
  const trimmed = body.trim();
  return trimmed ? trimmed.slice(0, WEB_BODY_LIMIT) : title;
}

async function webAlert(title: string, body: string): Promise<boolean> {
  try {
    if (!granted) granted = (await notification.isPermissionGranted()) || (await notification.requestPermission()) === "granted";
    if (!granted) return false;
    await notification.sendNotification({ title, body: webAlertBody(title, body) });
    return true;
  } catch (error) {
    console.warn("[torvanel] os notification failed:", error);
    return false;
  }
}

// Answers whether an alert was shown.
export async function desktopAlert(payload: AlertPayload): Promise<boolean> {
  if (!isDesktopHost()) return false;
  if (await nativeAlertsSupported()) {
    const answer = await native.torvNotify(payload).catch(() => null);
    if (answer?.shown) return true;
  }
  return webAlert(payload.title, payload.body);
}

export const testAlert = (): AlertPayload => ({
  id: `test-${now()}`,
  sessionId: "",
  kind: "finished",
  title: "Torvanel",
  body: "Desktop alerts are on. This is what an agent alert looks like.",
  chatTitle: "Torvanel",
  action: "Open",
});

export const sendTestAlert = (): Promise<boolean> => desktopAlert(testAlert());

// Forgets the cached answers (for tests that change what the host says).
export function resetDesktopAlerts(): void {
  supported = null;
  granted = false;
}
