import { describe, expect, it } from "vitest";

import { menuProcesses, mergeProcesses, processName, processTabTitle, type BackgroundEntry } from "./backgroundProcesses";

describe("process names", () => {
  it.each([
    ["", "Shell Process"],
    ["   ", "Shell Process"],
    ["CI=1 NODE_ENV=test npx vitest run", "Vitest Runner"],
    ["cross-env FOO=bar jest --watch", "Jest Test Suite"],
    ["pnpm --filter @acme/web dev", "Web dev"],
    ["pnpm --filter=./packages/api build", "Api build"],
    ["npm test", "Test Suite"],
    ["vite", "Vite Dev Server"],
    ["vite preview --port 4000", "Vite Preview"],
    ["npx vite --host", "Vite Dev Server"],
    ["npm run dev", "Web Dev Server"],
    ["bun dev", "Web Dev Server"],
    ["npm run start", "App Server"],
    ["cargo test -p core", "Cargo Tests"],
    ["go test ./...", "Go Tests"],
    ["cargo run --release", "Cargo Run"],
    ["go run ./cmd/server", "Go Run Server"],
    ["python3 -u scripts/train_model.py --epochs 3", "Python: train_model"],
    ["python -m", "Python: Script"],
    ["python manage.py runserver", "Django Dev Server"],
    ["tsc -w -p .", "TypeScript Watch"],
    ["tsc -p tsconfig.json", "TypeScript Build"],
    ["npx tailwindcss -i in.css -o out.css -w", "Tailwind Watch"],
    ["docker compose up", "Docker Services"],
    ["docker run --rm redis", "Docker Container"],
    ["sleep 30", "Sleep 30"],
    ["/usr/bin/make -j4 all", "All"],
    ["./bin/some-really-long-tool-name another-long-word", "Some-really-long-tool-name"],
    ["-- /x", "Shell Command"],
  ])("%j → %s", (command, name) => expect(processName(command)).toBe(name));
});

describe("a session's processes", () => {
  const p = (handle: number, exited: boolean, sessionId?: string) => ({ handle, exited, sessionId });
  it.each([
    ["this session's running ones", [p(1, false, "a"), p(2, false, "b"), p(3, true, "a")], "a", [1]],
    ["every running one when the session has none", [p(1, false, "b"), p(2, false), p(3, true, "a")], "a", [1, 2]],
    ["every running one without a session", [p(1, false, "b"), p(2, true)], null, [1]],
    ["nothing when all exited", [p(1, true, "a")], "a", []],
  ])("lists %s", (_name, list, session, want) => expect(menuProcesses(list, session).map((x) => x.handle)).toEqual(want));

  it("titles a log tab after the process and its handle", () => expect(processTabTitle({ name: "Vite Dev Server", handle: 7 })).toBe("Vite Dev Server (bg-7)"));
});

describe("refreshing the list", () => {
  const entry = (handle: number, command: string): BackgroundEntry => ({ handle, command, cwd: "/w", started_at_ms: 1, exited: false, exit_code: null });
  it("keeps names, tabs and session tags, and forgets the tags of vanished handles", () => {
    const names = new Map([[2, "My server"]]);
    const sessions = new Map([
      [1, "s1"],
      [3, "s3"],
    ]);
    const first = mergeProcesses([entry(1, "npx vitest"), entry(2, "node server.js"), entry(3, "sleep 9")], [], names, sessions);
    expect(first.map((x) => [x.name, x.sessionId])).toEqual([
      ["Vitest Runner", "s1"],
      ["My server", undefined],
      ["Sleep 9", "s3"],
    ]);
    const shown = first.map((x) => (x.handle === 1 ? { ...x, tabId: 40, name: "Renamed" } : x));
    const second = mergeProcesses([entry(1, "npx vitest"), entry(2, "node server.js")], shown, names, sessions);
    expect(second.map((x) => [x.handle, x.name, x.tabId, x.sessionId])).toEqual([
      [1, "Renamed", 40, "s1"],
      [2, "My server", undefined, undefined],
    ]);
    expect([...sessions.keys()]).toEqual([1]);
  });
});
