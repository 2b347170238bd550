// The terminal-write helper against real shells in real pseudo-terminals, through the
// headless tool that runs back-end commands (torvanel-call --stdio).
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { afterAll, describe, expect, test } from "vitest";

import { BracketedPasteTracker, commandWrite, droppedPathsWrite, pasteWrite, type TerminalWrite } from "./terminalWrite";

const tool = resolve(__dirname, "../../../../build/torvanel-call");
const shells = ["/usr/bin/bash", "/usr/bin/zsh", "/usr/bin/dash"].filter((s) => existsSync(s));
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

class Terminal {
  output = "";
  tracker = new BracketedPasteTracker();
  private proc: ChildProcessWithoutNullStreams;
  private next = 1;
  private answers = new Map<number, (line: Record<string, unknown>) => void>();
  id = 0;
  constructor(readonly dir: string) {
    const env = { ...process.env, HOME: dir, XDG_CONFIG_HOME: join(dir, ".config"), XDG_DATA_HOME: join(dir, ".local"), XDG_CACHE_HOME: join(dir, ".cache") };
    this.proc = spawn(tool, ["--idle-ms", "100", "--stdio"], { env, cwd: dir });
    createInterface({ input: this.proc.stdout }).on("line", (text) => {
      const line = JSON.parse(text) as Record<string, unknown>;
      const message = line.message as { bytes?: string } | undefined;
      if (line.channel === "onData" && message?.bytes) {
        const bytes = Buffer.from(message.bytes, "base64");
        this.tracker.feed(bytes);
        this.output += bytes.toString("utf8");
      } else if (typeof line.id === "number" && !line.channel) this.answers.get(line.id)?.(line);
    });
  }
  call(request: Record<string, unknown>): Promise<Record<string, unknown>> {
    const id = this.next++;
    return new Promise((done) => {
      this.answers.set(id, done);
      this.proc.stdin.write(`${JSON.stringify({ id, ...request })}\n`);
    });
  }
  async open(shell: string) {
    const answer = await this.call({ command: "pty_open", args: { cols: 120, rows: 30, cwd: this.dir, shell } });
    this.id = answer.result as number;
    await this.quiet();
  }
  async write(w: TerminalWrite | string) {
    const data = typeof w === "string" ? w : w.ok ? w.data : null;
    if (data === null) return;
    await this.call({ command: "pty_write", body: Buffer.from(data, "utf8").toString("base64"), headers: { "x-pty-id": String(this.id) } });
  }
  // Waits until the shell has printed nothing for a while.
  async quiet(ms = 400) {
    let seen = -1;
    while (seen !== this.output.length) {
      seen = this.output.length;
      await sleep(ms);
    }
  }
  // Output lines without the shell-integration marks and other escape sequences.
  lines = () =>
    this.output
      // eslint-disable-next-line no-control-regex
      .replace(/\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b\[[0-?]*[ -/]*[@-~]/g, "")
      .split(/\r?\n/)
      .map((l) => l.replace(/\r/g, ""));
  close() {
    this.proc.stdin.end();
    this.proc.kill();
  }
}

const opened: Terminal[] = [];
afterAll(() => opened.forEach((t) => t.close()));

describe.skipIf(!existsSync(tool))("the terminal-write helper in real shells", () => {
  test.each(shells)(
    "%s",
    async (shell) => {
      const dir = mkdtempSync(join(tmpdir(), "torvanel-write-"));
      writeFileSync(join(dir, ".zshrc"), "");
      const t = new Terminal(dir);
      opened.push(t);
      await t.open(shell);

      // Dropped paths read back byte-exact.
      const dropped = droppedPathsWrite(["a b", "it's", "x$(id)"]);
      expect(dropped.ok).toBe(true);
      await t.write(commandWrite(`printf '%s\\n' ${dropped.ok ? dropped.data : ""}`, false));
      await t.quiet();
      const lines = t.lines();
      for (const word of ["a b", "it's", "x$(id)"]) expect(lines).toContain(word);
      expect(droppedPathsWrite(["ok", "bad\x03name"]).ok).toBe(false);

      // Two lines pasted: with bracketed paste they wait in the line editor; without it nothing is written.
      const bracketed = t.tracker.enabled;
      expect(bracketed).toBe(!shell.endsWith("dash"));
      const before = t.output.length;
      const paste = pasteWrite("touch one\ntouch two", bracketed);
      expect(paste.ok).toBe(bracketed);
      await t.write(paste);
      await t.quiet();
      expect(existsSync(join(dir, "one")) || existsSync(join(dir, "two"))).toBe(false);
      if (!bracketed) expect(t.output.length).toBe(before);
      await t.write("\x03");
      await t.quiet();

      // A paste that tries to end the bracket and press Enter runs nothing.
      await t.write(pasteWrite("ls\x1b[201~\rtouch pwned", bracketed));
      await t.quiet();
      expect(existsSync(join(dir, "pwned"))).toBe(false);
      await t.write("\x03");
      await t.write(commandWrite("exit", false));
    },
    30000,
  );
});
