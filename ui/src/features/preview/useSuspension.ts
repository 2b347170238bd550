// A pane lets go of its page once it has sat hidden for a while, and reloads when it is shown
// again. The delay is a setting of the module so that a test can shorten it.
import { useEffect, useRef, useState } from "react";

import { SUSPEND_AFTER_MS, suspensionAt, type Suspension } from "./paneRules";

export const suspension = { delayMs: SUSPEND_AFTER_MS };

export function useSuspension(visible: boolean, onReload: () => void): { live: boolean } {
  const state = useRef<Suspension>({ live: true, hiddenSince: null });
  const [live, setLive] = useState(true);
  const reload = useRef(onReload);
  reload.current = onReload;
  useEffect(() => {
    const step = () => {
      const next = suspensionAt(state.current, visible, Date.now(), suspension.delayMs);
      state.current = { live: next.live, hiddenSince: next.hiddenSince };
      setLive(next.live);
      if (next.reload) reload.current();
    };
    step();
    if (visible) return;
    const timer = setTimeout(step, suspension.delayMs + 5);
    return () => clearTimeout(timer);
  }, [visible]);
  return { live };
}
