// The account's synced devices on the Devices & Worktrees page: the list loads when the page
// opens and whenever the sign-in changes, and each change to a device is sent at once, its row
// replaced by the cloud's answer. A failed load keeps the list it had.
import { useCallback, useEffect, useRef, useState } from "react";

import { Checkbox, Switch } from "../../../kit/controls/controls";
import { Button } from "../../../kit/controls/primitives";
import { Icon } from "../../../kit/icons";
import {
  deviceCounts,
  deviceDescription,
  loadSyncedDevices,
  revokeSyncedDevice,
  updateSyncedDevice,
  useAuth,
  type RunnerPatch,
  type RunnerRecord,
} from "../../account";
import { GroupBox, Row, Section } from "../blocks";

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

function DeviceName({ device, onRename }: { device: RunnerRecord; onRename(name: string): void }) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(device.name);
  if (!editing)
    return (
      <button
        type="button"
        className="tv-device-name"
        onClick={() => {
          setDraft(device.name);
          setEditing(true);
        }}
      >
        {device.name}
      </button>
    );
  return (
    <input
      className="tv-device-name-input"
      aria-label={`Rename ${device.name}`}
      value={draft}
      autoFocus
      onChange={(e) => setDraft(e.target.value)}
      onBlur={() => setEditing(false)}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          setEditing(false);
        } else if (e.key === "Enter" && draft.trim()) {
          setEditing(false);
          onRename(draft.trim());
        }
      }}
    />
  );
}

function DeviceRow({ device, onChange, onRevoke }: { device: RunnerRecord; onChange(patch: RunnerPatch): void; onRevoke(): void }) {
  const permit = (flag: "allowWrite" | "allowShell", value: boolean) => onChange({ permissions: { ...device.permissions, [flag]: value } });
  return (
    <Row
      rowKey={`device-${device.runnerId}`}
      title={<DeviceName device={device} onRename={(name) => onChange({ name })} />}
      description={deviceDescription(device)}
      control={
        <span className="tv-device-controls">
          <label>
            <Checkbox checked={device.permissions.allowWrite} onCheckedChange={(v) => permit("allowWrite", v === true)} /> Write
          </label>
          <label>
            <Checkbox checked={device.permissions.allowShell} onCheckedChange={(v) => permit("allowShell", v === true)} /> Shell
          </label>
          <Switch checked={device.enabled} aria-label={`Enable ${device.name}`} onCheckedChange={(enabled) => onChange({ enabled })} />
          <Button variant="ghost" size="icon-sm" aria-label={`Revoke ${device.name}`} title={`Revoke ${device.name}`} onClick={onRevoke}>
            <Icon name="trash" />
          </Button>
        </span>
      }
    />
  );
}

export function SyncedDevices() {
  const signedIn = useAuth((s) => s.isAuthenticated && !!s.token);
  const token = useAuth((s) => s.token);
  const [devices, setDevices] = useState<RunnerRecord[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const loads = useRef(0);

  const load = useCallback(async () => {
    const run = ++loads.current;
    if (!signedIn) {
      setDevices([]);
      setLoading(false);
      return;
    }
    setLoading(true);
    try {
      const list = await loadSyncedDevices();
      if (run === loads.current) {
        setDevices(list);
        setError(null);
      }
    } catch (e) {
      if (run === loads.current) setError(messageOf(e));
    } finally {
      if (run === loads.current) setLoading(false);
    }
  }, [signedIn]);

  useEffect(() => {
    void load();
  }, [load, token]);

  const change = async (runnerId: string, patch: RunnerPatch) => {
    try {
      const updated = await updateSyncedDevice(runnerId, patch);
      setDevices((list) => list.map((d) => (d.runnerId === runnerId ? updated : d)));
      setError(null);
    } catch (e) {
      setError(messageOf(e));
    }
  };
  const revoke = async (runnerId: string) => {
    try {
      await revokeSyncedDevice(runnerId);
      setDevices((list) => list.filter((d) => d.runnerId !== runnerId));
      setError(null);
    } catch (e) {
      setError(messageOf(e));
    }
  };

  const counts = deviceCounts(devices);
  return (
    <Section title="Synced Account Devices" description="Devices linked to your Torvanel account. Rename devices, toggle access/permissions, or revoke access.">
      <GroupBox>
        <Row
          rowKey="manage-devices"
          title={signedIn ? "Account sync active" : "Sign in to sync devices"}
          description={
            signedIn
              ? `${counts.local} Local Devices · ${counts.cloud} Cloud Devices`
              : "Log in from Account settings to automatically link your Local Devices and Cloud Devices."
          }
          value={
            <span className="tv-device-refresh">
              <Icon name="refresh" className={loading ? "tv-spinner" : undefined} /> Refresh
            </span>
          }
          onClick={() => void load()}
        />
        {devices.map((d) => (
          <DeviceRow key={d.runnerId} device={d} onChange={(patch) => void change(d.runnerId, patch)} onRevoke={() => void revoke(d.runnerId)} />
        ))}
      </GroupBox>
      {error && (
        <span className="tv-settings-error" role="alert">
          {error}
        </span>
      )}
    </Section>
  );
}
