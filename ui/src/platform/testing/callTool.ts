// The real back end for page tests: the headless `torvanel-call --stdio` tool, one request
// line per call. `bridge()` installs it as a host bridge; `desktop()` as the desktop host's
// native half, so code that asks for the desktop host reaches the same back end.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

import type { HostInternals } from "../host/internals";

export const CALL_TOOL = resolve(__dirname, "../../../../build/torvanel-call");
export const hasCallTool = () => existsSync(CALL_TOOL);

export class CallTool {
  private proc: ChildProcessWithoutNullStreams;
  private next = 1;
  private waiting = new Map<number, { done(v: unknown): void; fail(e: Error): void }>();

  constructor(home: string) {
    for (const d of [".config", ".local", ".cache"]) mkdirSync(join(home, d), { recursive: true });
    const env = {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_DATA_HOME: join(home, ".local"),
      XDG_CACHE_HOME: join(home, ".cache"),
    };
    this.proc = spawn(CALL_TOOL, ["--stdio"], { env, cwd: home });
    createInterface({ input: this.proc.stdout }).on("line", (text) => {
      const line = JSON.parse(text) as { id?: number; channel?: string; result?: unknown; error?: unknown };
      if (typeof line.id !== "number" || line.channel) return;
      const w = this.waiting.get(line.id);
      this.waiting.delete(line.id);
      if (!w) return;
      if ("error" in line && line.error !== undefined) w.fail(new Error(String(line.error)));
      else w.done(line.result ?? null);
    });
  }

  call(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    const id = this.next++;
    return new Promise((done, fail) => {
      this.waiting.set(id, { done, fail });
      this.proc.stdin.write(`${JSON.stringify({ id, command, args })}\n`);
    });
  }

  bridge(): () => void {
    globalThis.__host_invoke = (command, args) => this.call(command, args);
    return () => delete globalThis.__host_invoke;
  }

  desktop(): () => void {
    const internals: HostInternals = {
      label: "main",
      invoke: (command, payload) => this.call(command, (payload ?? {}) as Record<string, unknown>),
      registerChannel: () => 0,
      unregisterChannel: () => undefined,
      convertFileSrc: (path) => `torvanel-file://localhost${path}`,
    };
    window.__TORVANEL_INTERNALS__ = internals;
    return () => delete window.__TORVANEL_INTERNALS__;
  }

  close() {
    this.proc.stdin.end();
    this.proc.kill();
  }
}
