// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { FakeHost, installFakeHost } from "../../platform/host/testing/fakeHost";
import { SearchPanel } from "./SearchPanel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let root: Root;
let container: HTMLDivElement;
beforeEach(() => {
  vi.useFakeTimers();
  host = new FakeHost();
  installFakeHost(host);
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  installFakeHost(undefined);
  vi.useRealTimers();
});

test("All lists the first file and code hits with view-all links; Escape clears, then closes", async () => {
  const files = Array.from({ length: 7 }, (_, i) => ({ path: `/r/n${i}.txt`, rel: `n${i}.txt`, name: `n${i}.txt`, is_dir: false }));
  const code = Array.from({ length: 14 }, (_, i) => ({ path: `/r/n${i % 7}.txt`, rel: `n${i % 7}.txt`, line: i, text: "needle" }));
  host.answers.fs_search = { hits: [...files, { path: "/r/dir", rel: "dir", name: "dir", is_dir: true }], truncated: false };
  host.answers.fs_grep_interactive = (p: Record<string, unknown>) => {
    host.push(FakeHost.channelId(p.onPartial), code.slice(0, 3));
    return { hits: code, truncated: false, files_scanned: 7 };
  };
  const onClose = vi.fn();
  await act(async () => root.render(<SearchPanel rootPath="/r" onOpenFile={() => {}} onOpenContentHit={() => {}} onClose={onClose} />));
  const input = container.querySelector<HTMLInputElement>("[data-search-input]")!;
  expect(document.activeElement).toBe(input);
  const type = async (value: string) => {
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
  };
  await type("ne");
  await type("needle");
  await act(async () => {
    await vi.advanceTimersByTimeAsync(300);
  });
  const count = (sel: string) => container.querySelectorAll(sel).length;
  expect([count("[data-search-file-hit]"), count("[data-search-code-hit]")]).toEqual([6, 10]);
  expect([...container.querySelectorAll("[data-search-view-all]")].map((b) => b.textContent)).toEqual(["view all 7 →", "view all 14 →"]);
  expect(host.calls.filter((c) => c.command === "fs_grep_interactive").map((c) => (c.payload as { pattern: string }).pattern)).toEqual(["needle"]);
  const key = async (k: string) => act(async () => input.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));
  await key("Escape");
  expect(input.value).toBe("");
  expect(onClose).not.toHaveBeenCalled();
  await key("Escape");
  expect(onClose).toHaveBeenCalledOnce();
});
