// "Run headless": hands a task to the outside `torvanel` command-line tool through the shell
// and shows its exit code and output.
import { useEffect, useRef, useState } from "react";

import { Button } from "../../kit/controls/primitives";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from "../../kit/controls/controls";
import { native } from "../../platform/native";
import { HEADLESS_TIMEOUT_SECS, headlessCommandLine, headlessOutcome, type HeadlessOutcome } from "./headless";

export interface RunHeadlessDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  // The folder the tool runs in: the explorer root, or none.
  cwd: string | null;
}

export function RunHeadlessDialog({ open, onOpenChange, cwd }: RunHeadlessDialogProps) {
  const [task, setTask] = useState("");
  const [running, setRunning] = useState(false);
  const [outcome, setOutcome] = useState<HeadlessOutcome | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const generation = useRef(0);

  const reset = () => {
    generation.current += 1;
    setTask("");
    setRunning(false);
    setOutcome(null);
    setTimeout(() => area.current?.focus(), 0);
  };
  useEffect(() => {
    if (open) reset();
  }, [open]);

  const run = async () => {
    const text = task.trim();
    if (!text || running) return;
    const mine = ++generation.current;
    const line = headlessCommandLine(text);
    setRunning(true);
    let answer: unknown;
    let failure: unknown;
    try {
      answer = await native.runCommand(line, cwd ?? undefined, HEADLESS_TIMEOUT_SECS);
    } catch (error) {
      failure = error ?? "";
    }
    if (mine !== generation.current) return;
    setRunning(false);
    setOutcome(headlessOutcome(answer, failure, line));
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="tv-headless" data-run-headless onOpenAutoFocus={(e) => (e.preventDefault(), area.current?.focus())}>
        <DialogTitle>Torvanel: Run Headless</DialogTitle>
        <DialogDescription>Send a task to torvanel CLI for headless execution. The CLI must be installed (see Settings → CLI).</DialogDescription>
        {outcome === null ? (
          <textarea
            ref={area}
            aria-label="Task"
            placeholder="Describe the task for torvanel..."
            value={task}
            disabled={running}
            onChange={(e) => setTask(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
                e.preventDefault();
                void run();
              }
            }}
          />
        ) : (
          <div className="tv-headless-result" data-headless-result>
            {outcome.exitCode !== null ? (
              <div className={`tv-headless-code ${outcome.exitCode === 0 ? "ok" : "bad"}`}>Exit code: {outcome.exitCode}</div>
            ) : (
              <div className="tv-headless-code bad">{outcome.error}</div>
            )}
            {outcome.stdout && (
              <pre className="tv-headless-output" data-headless-stdout>
                {outcome.stdout}
              </pre>
            )}
            {outcome.stderr && (
              <pre className="tv-headless-output" data-headless-stderr>
                {outcome.stderr}
              </pre>
            )}
          </div>
        )}
        {running && <div className="tv-palette-note">Running torvanel…</div>}
        <DialogFooter>
          {outcome === null ? (
            <>
              <Button variant="outline" disabled={running} onClick={() => onOpenChange(false)}>
                Cancel
              </Button>
              <Button disabled={running || !task.trim()} onClick={() => void run()}>
                {running ? "Running…" : "Run"}
              </Button>
            </>
          ) : (
            <>
              <Button variant="outline" onClick={reset}>
                New Task
              </Button>
              <Button onClick={() => onOpenChange(false)}>Close</Button>
            </>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
