// The device prompt and the blocked notice.
import { useState } from "react";
import { useStore } from "zustand";

import { useDevicePermissions } from "./devicePermissions";

export function DevicePermissionDialogs() {
  const request = useStore(useDevicePermissions, (s) => s.request);
  const blocked = useStore(useDevicePermissions, (s) => s.blocked);
  const [remember, setRemember] = useState(true);
  const p = useDevicePermissions.getState();
  return (
    <>
      {request && (
        <div className="tv-dialog" role="dialog" aria-label={request.title} data-permission-prompt={request.kind}>
          <button className="tv-dialog-close" title="Close (Block)" aria-label="Close" onClick={() => p.dismissPrompt()}>
            ×
          </button>
          <h3>{request.title}</h3>
          <p>{request.description}</p>
          <label>
            <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} /> Remember my decision
          </label>
          <div className="tv-dialog-actions">
            <button onClick={() => p.respondToPrompt(false, remember)}>Block</button>
            <button onClick={() => p.respondToPrompt(true, remember)}>Allow</button>
          </div>
        </div>
      )}
      {blocked && (
        <div className="tv-dialog" role="dialog" aria-label="Permission Blocked" data-permission-blocked={blocked.kind}>
          <h3>Permission Blocked</h3>
          <h4>{blocked.title}</h4>
          <p>{blocked.description}</p>
          <div className="tv-dialog-actions">
            <button onClick={() => p.dismissBlocked()}>Dismiss</button>
            <button onClick={() => p.resetPermission(blocked.kind)}>Reset &amp; Try Again</button>
          </div>
        </div>
      )}
    </>
  );
}
