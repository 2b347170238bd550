// What the tabs model needs of the terminal engine, behind one small interface so the model's
// rules can be tested without terminals. The terminal feature implements it and the app
// installs it at start-up; until then no terminal exists, so there is nothing to end or write.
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

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

const noTerminals: TerminalPort = {
  dispose: () => {},
  whenReady: () => Promise.resolve(),
  submit: () => false,
  sleep,
};

let installed: TerminalPort = noTerminals;

export function installTerminalPort(port: TerminalPort): void {
  installed = port;
}

// The port the page's tabs model holds: it forwards to whichever port is installed.
export const installedTerminalPort: TerminalPort = {
  dispose: (leafId) => installed.dispose(leafId),
  whenReady: (leafId) => installed.whenReady(leafId),
  submit: (leafId, command) => installed.submit(leafId, command),
  sleep: (ms) => installed.sleep(ms),
};
