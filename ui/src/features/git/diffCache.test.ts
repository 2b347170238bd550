import { describe, expect, it } from "vitest";

import { DiffCache, type DiffPort, type LoadedDiff } from "./diffCache";

function countingPort() {
  const calls: string[] = [];
  let env = "local";
  const pending: Array<() => void> = [];
  const answer = (text: string): Promise<LoadedDiff> =>
    new Promise((resolve) => pending.push(() => resolve({ originalContent: "", modifiedContent: text, isBinary: false, fallbackPatch: null })));
  const port: DiffPort = {
    working: (repo, path, staged) => (calls.push(`w ${repo} ${path} ${staged}`), answer(path)),
    commitFile: (repo, sha, path) => (calls.push(`c ${repo} ${sha} ${path}`), answer(path)),
    envKey: () => env,
  };
  return { port, calls, release: () => pending.splice(0).forEach((f) => f()), setEnv: (e: string) => (env = e) };
}

describe("the diff cache", () => {
  it("shares one request between two tabs opening the same diff, then serves it from memory", async () => {
    const { port, calls, release } = countingPort();
    const cache = new DiffCache(port);
    const first = cache.loadWorkingDiff("/r", "a.ts", "+");
    const second = cache.loadWorkingDiff("/r", "a.ts", "+");
    release();
    expect((await first).modifiedContent).toBe("a.ts");
    expect(await second).toBe(await first);
    await cache.loadWorkingDiff("/r", "a.ts", "+");
    expect(calls).toEqual(["w /r a.ts true"]);
    expect(cache.peekDiff("local|/r|w|+|a.ts")).toBeDefined();
  });

  it("keeps six diffs, dropping the least recently used", async () => {
    const { port, calls, release } = countingPort();
    const cache = new DiffCache(port);
    const load = async (p: string) => {
      const d = cache.loadCommitFileDiff("/r", "s1", p);
      release();
      await d;
    };
    for (const p of ["1", "2", "3", "4", "5", "6"]) await load(p);
    cache.peekDiff(cache.commitDiffKey("/r", "s1", "1"));
    await load("7");
    expect(cache.peekDiff(cache.commitDiffKey("/r", "s1", "2"))).toBeUndefined();
    expect(cache.peekDiff(cache.commitDiffKey("/r", "s1", "1"))).toBeDefined();
    expect(calls).toHaveLength(7);
  });

  it("forgets a repository's diffs in the current environment only", async () => {
    const { port, release, setEnv } = countingPort();
    const cache = new DiffCache(port);
    const both = [cache.loadWorkingDiff("/r", "a", "-"), cache.loadWorkingDiff("/other", "a", "-")];
    setEnv("wsl:x");
    both.push(cache.loadWorkingDiff("/r", "a", "-"));
    release();
    await Promise.all(both);
    cache.forgetRepoDiffs("/r");
    expect(cache.peekDiff("wsl:x|/r|w|-|a")).toBeUndefined();
    expect(cache.peekDiff("local|/r|w|-|a")).toBeDefined();
    expect(cache.peekDiff("local|/other|w|-|a")).toBeDefined();
  });

  it("does not keep a failed request", async () => {
    let fail = true;
    const cache = new DiffCache({
      working: async () => {
        if (fail) throw new Error("git diff failed");
        return { originalContent: "", modifiedContent: "ok", isBinary: false, fallbackPatch: null };
      },
      commitFile: async () => Promise.reject(new Error("unused")),
      envKey: () => "local",
    });
    await expect(cache.loadWorkingDiff("/r", "a", "+")).rejects.toThrow("git diff failed");
    fail = false;
    expect((await cache.loadWorkingDiff("/r", "a", "+")).modifiedContent).toBe("ok");
  });
});
