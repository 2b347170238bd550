// The exit of a terminal pane's process, reported to whoever decides what it closes (the
// frame). Without a listener an exit changes nothing.
type PaneExitHandler = (leafId: number, payload: unknown) => void;

let handler: PaneExitHandler | null = null;

export function setPaneExitHandler(next: PaneExitHandler | null): void {
  handler = next;
}

export function reportPaneExit(leafId: number, payload: unknown): void {
  handler?.(leafId, payload);
}
