// The Notifications page: which of the agent's own events reach the user, and whether
// desktop alerts can appear, with a test alert.
import { useEffect, useState } from "react";

import { Button } from "../../../kit/controls/primitives";
import { Switch } from "../../../kit/controls/controls";
import { isLinux } from "../../../platform/platform";
import { usePreferencesStore } from "../../../platform/settings/preferences";
import {
  alertFailureText,
  FLASH_DESCRIPTION,
  nativeAlertsSupported,
  permissionDescription,
  permissionState,
  requestAlertPermission,
  sendTestAlert,
  type PermissionState,
} from "../../notifications";
import { PageFrame, Row, Section } from "../blocks";
import { writeSetting } from "../write";

export function NotificationsPage() {
  const enabled = usePreferencesStore((s) => s.agentNotifications);
  const onFinish = usePreferencesStore((s) => s.agentNotificationsOnFinish);
  const flash = usePreferencesStore((s) => s.agentAttentionFlash);
  const [native, setNative] = useState(false);
  const [state, setState] = useState<PermissionState>("unsupported");
  const [busy, setBusy] = useState<"sending" | "checking" | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void Promise.all([nativeAlertsSupported(), permissionState()]).then(([n, p]) => live && (setNative(n), setState(p)));
    return () => {
      live = false;
    };
  }, []);

  const send = async () => {
    setBusy("sending");
    setFailure(null);
    const { shown, reason } = await sendTestAlert();
    if (!shown && !native && reason === "not allowed") setState("not-granted");
    if (!shown) setFailure(alertFailureText(reason));
    setBusy(null);
  };
  const enable = async () => {
    setBusy("checking");
    const next = await requestAlertPermission();
    setState(next);
    setBusy(null);
    if (next === "granted") await send();
  };
  const canSend = native || state === "granted";

  return (
    <PageFrame
      title="Notifications"
      description="When Torvanel tells you about its own work: a finished turn, a question it is waiting on, a tool that needs your permission."
    >
      <Section title="Alerts">
        <Row
          rowKey="notifications-enabled"
          title="Torvanel notifications"
          description="Bell entries, in-app toasts, and desktop alerts. Turning this off leaves the notification list empty."
          control={<Switch checked={enabled} aria-label="Torvanel notifications" onCheckedChange={(v) => writeSetting("agentNotifications", v)} />}
        />
        <Row
          rowKey="notifications-finish"
          title="Tell me when a turn finishes"
          description="Off keeps the quiet part quiet: you are still told when Torv asks a question, needs permission, or fails — just not on every completed turn."
          disabled={!enabled}
          control={
            <Switch
              checked={onFinish}
              disabled={!enabled}
              aria-label="Tell me when a turn finishes"
              onCheckedChange={(v) => writeSetting("agentNotificationsOnFinish", v)}
            />
          }
        />
        <Row
          rowKey="notifications-flash"
          title="Flash the taskbar"
          description={isLinux ? FLASH_DESCRIPTION.linux : FLASH_DESCRIPTION.other}
          disabled={!enabled}
          control={
            <Switch checked={flash} disabled={!enabled} aria-label="Flash the taskbar" onCheckedChange={(v) => writeSetting("agentAttentionFlash", v)} />
          }
        />
      </Section>
      <Section title="Desktop alerts">
        <Row
          rowKey="notification-permission"
          title="System notification permission"
          description={
            <>
              {permissionDescription(native, state, isLinux)}
              {failure && (
                <span className="tv-settings-status error" role="alert" data-alert-failed>
                  {" "}
                  {failure}
                </span>
              )}
            </>
          }
          control={
            canSend ? (
              <Button size="sm" variant="outline" disabled={busy !== null} onClick={() => void send()}>
                {busy === "sending" ? "Sending…" : "Send test"}
              </Button>
            ) : (
              <Button size="sm" variant="outline" disabled={busy !== null || state === "unsupported"} onClick={() => void enable()}>
                {busy === "checking" ? "Checking…" : "Enable"}
              </Button>
            )
          }
        />
      </Section>
    </PageFrame>
  );
}
