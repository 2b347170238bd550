// Background processes against the real back end (torvanel-call): start, name, read, kill.
import { mkdtempSync, realpathSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";

import { CallTool, hasCallTool } from "../../platform/testing/callTool";
import { useBackgroundProcesses } from "./backgroundProcesses";

const store = () => useBackgroundProcesses.getState();
const alive = (pid: number) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};
async function until<T>(probe: () => Promise<T> | T, ok: (v: T) => boolean, ms = 15000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const v = await probe();
    if (ok(v) || Date.now() > end) return v;
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe.skipIf(!hasCallTool())("background processes on the real back end", () => {
  let tool: CallTool;
  let undo = () => {};
  let dir: string;
  beforeAll(() => {
    dir = realpathSync(mkdtempSync(join(tmpdir(), "tv-bg-")));
    tool = new CallTool(dir);
    undo = tool.bridge();
  });
  afterAll(() => (undo(), tool.close()));

  test("a registered process keeps its name over refreshes, its log reads from the start, and a kill ends its children", async () => {
    const handle = await store().registerBackgroundTab({
      command: "sh -c 'sleep 300 & echo child=$!; echo ready; wait'",
      cwd: dir,
      name: "Sleeper",
      sessionId: "s1",
    });
    expect(handle).not.toBeNull();
    expect(store().processes.find((p) => p.handle === handle)).toMatchObject({ name: "Sleeper", sessionId: "s1", exited: false });
    await store().refreshProcesses();
    expect(store().processes.find((p) => p.handle === handle)?.name).toBe("Sleeper");

    const log = await until(
      () => store().fetchLogs(handle!),
      (t) => t.includes("ready"),
    );
    const child = Number(/child=(\d+)/.exec(log)?.[1]);
    expect(alive(child)).toBe(true);

    await store().killProcess(handle!);
    const after = await until(
      async () => (await store().refreshProcesses(), store().processes.find((p) => p.handle === handle)),
      (p) => !p || p.exited,
    );
    expect(!after || after.exited).toBe(true);
    expect(
      await until(
        () => alive(child),
        (a) => !a,
      ),
    ).toBe(false);
  });

  test("an unknown handle reads as an empty log; a command that cannot start gives no handle", async () => {
    expect(await store().fetchLogs(987654)).toBe("");
    expect(await store().registerBackgroundTab({ command: "   " })).toBeNull();
  });
});
