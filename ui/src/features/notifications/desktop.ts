// Desktop alerts: the back end's native notifications first, else the notification plugin's
// web fallback when permitted; and the test alert the settings page sends.
import { isDesktopHost, notification } from "../../platform/host";
import { native } from "../../platform/native";
import { now } from "../../platform/clock";
import { errorText } from "../../platform/strings";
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

async function webAlert(title: string, body: string): Promise<AlertOutcome> {
  try {
    if (!granted) granted = (await notification.isPermissionGranted()) || (await notification.requestPermission()) === "granted";
    if (!granted) return { shown: false, reason: "not allowed" };
    await notification.sendNotification({ title, body: webAlertBody(title, body) });
    return { shown: true, reason: null };
  } catch (error) {
    console.warn("[torvanel] os notification failed:", error);
    return { shown: false, reason: errorText(error) || null };
  }
}

// Whether an alert was shown, and else the service's reason when it gave one.
export interface AlertOutcome {
  shown: boolean;
  reason: string | null;
}

export async function desktopAlertOutcome(payload: AlertPayload): Promise<AlertOutcome> {
  if (!isDesktopHost()) return { shown: false, reason: null };
  let reason: string | null = null;
  if (await nativeAlertsSupported()) {
    const answer = await native.torvNotify(payload).catch(() => null);
    if (answer?.shown) return { shown: true, reason: null };
    reason = answer?.hint ?? null;
  }
  const web = await webAlert(payload.title, payload.body);
  return web.shown ? web : { shown: false, reason: reason ?? web.reason };
}

// Answers whether an alert was shown.
export const desktopAlert = async (payload: AlertPayload): Promise<boolean> => (await desktopAlertOutcome(payload)).shown;

// What the user reads when an alert could not appear: the cause in plain words, and what
// still reaches them.
export function alertFailureText(reason: string | null): string {
  const r = reason ?? "";
  const cause = /no desktop session bus/i.test(r)
    ? "this machine has no desktop session bus, so no notification service can be reached"
    : /no notification service|ServiceUnknown|was not provided/i.test(r)
      ? "no notification service is running on this desktop"
      : /D-Bus|dbus|Could not connect/i.test(r)
        ? "the desktop's notification service could not be reached"
        : r === "not allowed"
          ? "desktop alerts are not allowed for Torvanel"
          : "the desktop did not take it";
  return `The test alert did not appear: ${cause}. The bell and in-app toasts still tell you about your agents.`;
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

export const sendTestAlert = (): Promise<AlertOutcome> => desktopAlertOutcome(testAlert());

// Forgets the cached answers (for tests that change what the host says).
export function resetDesktopAlerts(): void {
  supported = null;
  granted = false;
}
