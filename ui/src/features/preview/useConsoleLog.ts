// The pane's console log. A page may log thousands of lines a second: what arrives is queued
// and added once per frame, so the pane draws at most once a frame however fast the page logs.
import { useCallback, useEffect, useRef, useState } from "react";

import { appendEntries, CONSOLE_MAX, type ConsoleEntry } from "./consoleLog";

export function useConsoleLog(): { log: ConsoleEntry[]; add(entry: Omit<ConsoleEntry, "id">): void; clear(): void } {
  const [log, setLog] = useState<ConsoleEntry[]>([]);
  const queued = useRef<ConsoleEntry[]>([]);
  const frame = useRef<number | null>(null);
  const nextId = useRef(1);
  const flush = useCallback(() => {
    frame.current = null;
    const batch = queued.current;
    queued.current = [];
    if (batch.length) setLog((l) => appendEntries(l, batch));
  }, []);
  const add = useCallback(
    (entry: Omit<ConsoleEntry, "id">) => {
      queued.current.push({ id: nextId.current++, ...entry });
      // Only the newest entries are ever kept, so the queue keeps no more than those.
      if (queued.current.length > CONSOLE_MAX * 2) queued.current = queued.current.slice(-CONSOLE_MAX);
      frame.current ??= requestAnimationFrame(flush);
    },
    [flush],
  );
  const clear = useCallback(() => {
    queued.current = [];
    setLog([]);
  }, []);
  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );
  return { log, add, clear };
}
