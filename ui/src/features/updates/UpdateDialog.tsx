// The dialog offering a newer release: the install command per distribution, with Copy, and the
// package link. The frame mounts it once, and it checks once when it mounts.
import { useEffect, useState } from "react";
import { useStore } from "zustand";

import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "../../kit/controls/controls";
import { Button } from "../../kit/controls/primitives";
import { opener } from "../../platform/host";
import { DISTROS, installCommand, type Distro } from "./updateRules";
import { useUpdater } from "./updaterStore";
import "./updates.css";

const COPIED_MS = 1500;

export function UpdateDialog() {
  const status = useStore(useUpdater, (s) => s.status);
  const [distro, setDistro] = useState<Distro>("debian");
  const [copied, setCopied] = useState(false);
  useEffect(() => void useUpdater.getState().check(), []);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  if (status.kind !== "manual-available") return null;
  const { info } = status;
  const command = installCommand(distro, info.version);
  const dismiss = () => useUpdater.getState().dismiss();
  return (
    <Dialog open onOpenChange={(open) => !open && dismiss()}>
      <DialogContent className="tv-update-dialog" data-update-dialog>
        <DialogHeader>
          <DialogTitle>Torvanel v{info.version} is available</DialogTitle>
          <DialogDescription>You&apos;re on v{info.currentVersion}. Pick your distro and run the command, or grab the package from GitHub.</DialogDescription>
        </DialogHeader>
        <div className="tv-update-tabs" role="tablist">
          {DISTROS.map((d) => (
            <Button key={d.id} role="tab" aria-selected={d.id === distro} variant={d.id === distro ? "primary" : "ghost"} onClick={() => setDistro(d.id)}>
              {d.label}
            </Button>
          ))}
        </div>
        <div className="tv-update-command">
          <code data-update-command>$ {command}</code>
          <Button
            variant="ghost"
            onClick={() =>
              void navigator.clipboard?.writeText(command).then(
                () => setCopied(true),
                () => {},
              )
            }
          >
            {copied ? "Copied" : "Copy"}
          </Button>
        </div>
        <div className="tv-update-actions">
          <Button variant="ghost" onClick={dismiss}>
            Later
          </Button>
          <Button variant="primary" data-download-package onClick={() => void opener.openUrl(info.releaseUrl).catch(() => {})}>
            Download package
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
