// Handing a task to the outside `torvanel` command-line tool: every argument is quoted, so
// blanks, quotes, `;` and `$(…)` in the task reach the tool as one literal argument.
import { shellQuote } from "../../platform/strings";

export const HEADLESS_TIMEOUT_SECS = 120;

export function headlessCommandLine(task: string): string {
  return ["torvanel", "run", "--prompt", task.trim()].map(shellQuote).join(" ");
}

export interface HeadlessOutcome {
  exitCode: number | null;
  stdout: string;
  stderr: string;
  // The call itself failed: its text, or "Command failed" when there is none.
  error: string | null;
}

// The answer of `shell_run_command` (or its failure) as the dialog shows it.
export function headlessOutcome(answer: unknown, failure: unknown, commandLine: string): HeadlessOutcome {
  if (failure !== undefined) {
    const message = failure instanceof Error ? failure.message : typeof failure === "string" ? failure : "";
    return {
      exitCode: null,
      stdout: "",
      stderr: message ? `[run] failed to run \`${commandLine}\`: ${message}` : "",
      error: message || "Command failed",
    };
  }
  const a = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  const exitCode = typeof a.exit_code === "number" ? a.exit_code : null;
  const timedOut = a.timed_out === true;
  return {
    exitCode,
    stdout: text(a.stdout),
    stderr: text(a.stderr),
    error: exitCode === null ? (timedOut ? `Timed out after ${HEADLESS_TIMEOUT_SECS} s` : "Command failed") : null,
  };
}
