// What the built-in commands need from the rest of the page. The live wiring is `liveHost`;
// tests hand in their own.

export interface HostMessage {
  id: string;
  role: string;
  text: string;
}
export interface HostModel {
  id: string;
  label: string;
  contextWindow?: number;
}
export interface UiActionDetail {
  action: string;
  mode?: "content" | "commands";
}
// Whether a window action the command asked for ran, or why not.
export type ActionAnswer = { ok: true } | { ok: false; reason: string };
export type CompactAnswer = { status: "no-session" } | { status: "requested" } | { status: "skipped"; reason: string } | { status: "failed"; message: string };

export interface SlashHost {
  now(): number;
  activeSessionId(): string | null;
  sessionTitle(id: string): string | null;
  agentStatus(id: string): string | undefined;
  messages(id: string): HostMessage[];
  revert(id: string, messageId: string, restoreCode: boolean): Promise<boolean>;
  resend(id: string, text: string): Promise<boolean>;
  regenerate(id: string, messageId: string): Promise<boolean>;
  stop(id: string | null): void;
  clearChat(id: string): Promise<void>;
  newChat(): string;
  focusComposer(): void;
  fork(id: string): Promise<string | null>;
  rename(id: string, title: string): void;
  sessions(): { id: string; title: string }[];
  switchSession(id: string): void;
  archive(id: string): void;
  exportJson(id: string): Promise<string | null>;
  openExport(id: string): Promise<ActionAnswer>;
  copy(text: string): Promise<boolean>;
  compact(id: string): Promise<CompactAnswer>;
  models(): HostModel[];
  modelLabel(): string;
  setModelMode(mode: "auto" | "max"): void;
  selectModel(id: string): void;
  tokens(id: string): { input: number; output: number };
  contextWindow(id: string): number;
  cost(id: string): number | null;
  agentName(): string;
  managedAgents(): { phase: string; task: string }[];
  readFile(path: string): Promise<string | null>;
  openTerminal(cwd: string, command?: string, title?: string): void;
  uiAction(detail: UiActionDetail): Promise<ActionAnswer>;
  openSettings(section: string): void;
  themes(): { id: string; name: string }[];
  setTheme(id: string): void;
  openFile(path: string): void;
  openPreview(url?: string): Promise<ActionAnswer>;
  closeWindow(): void;
  openNewWindow(): Promise<void>;
  writeBrief(root: string): Promise<{ ok: true; path: string } | { ok: false; reason: string }>;
  setPlanMode(on: boolean | null): boolean;
  skills(): { id: string }[];
  permissionRules(): string[];
  resetPermissionRules(): number;
  signedIn(): boolean;
  mcpStatuses(): Promise<{ name: string; connected: boolean }[]>;
  mcpDisconnect(name: string): Promise<boolean>;
  // Connects a configured server; false for a name that is not configured or did not connect,
  // with the reason when there is one.
  mcpConnect(name: string): Promise<{ known: boolean; connected: boolean; error?: string }>;
  handoffText(id: string): string | null;
  openHandoff(text: string): void;
  minimizeChat(): Promise<ActionAnswer>;
  toggleContext(): Promise<ActionAnswer>;
}
