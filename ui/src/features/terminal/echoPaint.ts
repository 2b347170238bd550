// A keystroke's echo is painted in the task that parsed it instead of at the view's next
// animation frame: the frame is up to 16 ms away, and the web view paints a changed page
// right after the task that changed it. Only small output soon after input goes this way; a
// flood keeps one paint per frame.
import type { Terminal } from "@xterm/xterm";

// Output this soon after the last input, and at most this large, is an echo.
export const ECHO_WINDOW_MS = 100;
export const ECHO_MAX_BYTES = 4096;

export function paintsAtOnce(bytes: number, sinceInputMs: number): boolean {
  return bytes > 0 && bytes <= ECHO_MAX_BYTES && sinceInputMs >= 0 && sinceInputMs <= ECHO_WINDOW_MS;
}

// The view's frame-debounced row renderer (not part of the view's public interface).
interface RowDebouncer {
  _animationFrame?: number;
  _innerRefresh(): void;
}

function debouncerOf(term: Terminal): RowDebouncer | null {
  const core = (term as unknown as { _core?: { _renderService?: { _renderDebouncer?: unknown } } })._core;
  const debouncer = core?._renderService?._renderDebouncer as Partial<RowDebouncer> | undefined;
  return debouncer && typeof debouncer._innerRefresh === "function" ? (debouncer as RowDebouncer) : null;
}

// Renders the rows waiting for the next frame now; nothing when none wait.
export function paintNow(term: Terminal): void {
  const debouncer = debouncerOf(term);
  if (!debouncer || debouncer._animationFrame === undefined) return;
  window.cancelAnimationFrame(debouncer._animationFrame);
  debouncer._innerRefresh();
}
