// What the tabs model needs of the terminal engine, behind one small interface so the model's
// rules can be tested without terminals.
import * as engine from "../terminal/engine";

export interface TerminalPort {
  // Ends the pane's terminal session.
  dispose(leafId: number): void;
  // Resolves once the pane's session exists and its shell is starting or running.
  whenReady(leafId: number): Promise<void>;
  // Writes a command through the terminal-write helper's command form; false when not written.
  submit(leafId: number, command: string): boolean;
  // Pauses between tries; tests replace it with fake timers.
  sleep(ms: number): Promise<void>;
}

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
