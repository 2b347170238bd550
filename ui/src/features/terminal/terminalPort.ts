// The tabs model's terminal port over the terminal engine.
import type { TerminalPort } from "../../workspace/tabs/terminalPort";
import * as engine from "./engine";

const READY_POLL_MS = 50;
const READY_CAP_MS = 15000;

export const engineTerminalPort: TerminalPort = {
  dispose: (leafId) => engine.disposeLeaf(String(leafId)),
  async whenReady(leafId) {
    const started = Date.now();
    for (;;) {
      const s = engine.peekSession(String(leafId));
      if (s && !s.disposed && (s.pty || s.ptyOpening)) return;
      if (Date.now() - started > READY_CAP_MS) return;
      await new Promise((r) => setTimeout(r, READY_POLL_MS));
    }
  },
  submit: (leafId, command) => engine.submitCommand(String(leafId), command).ok,
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
};
