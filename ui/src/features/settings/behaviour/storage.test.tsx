// @vitest-environment happy-dom
import { act, StrictMode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test } from "vitest";

import { installHostBridge, type RecordingBridge } from "../../../platform/testing/hostBridge";
import { StoragePage } from "./StoragePage";

// Answers the test hands out one by one, so that their order can be turned around.
const pending: { command: string; resolve(v: unknown): void; reject(e: unknown): void }[] = [];
const held = (command: string) => () => new Promise((resolve, reject) => pending.push({ command, resolve, reject }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;
let bridge: RecordingBridge;
beforeEach(() => {
  pending.length = 0;
  bridge = installHostBridge({
    answers: { git_snapshot_cache_stats: held("git_snapshot_cache_stats"), git_snapshot_clear_cache: held("git_snapshot_clear_cache") },
  });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  bridge.remove();
});

const answer = (i: number, value: unknown) => act(async () => pending[i].resolve(value));
const fail = (i: number, error: unknown) => act(async () => pending[i].reject(error));
const text = () => host.querySelector('[data-settings-row="storage-cache"]')?.textContent ?? "";
const clearButton = () => [...host.querySelectorAll("button")].find((b) => /Clear snapshot cache|Clearing…/.test(b.textContent ?? ""))!;

describe("the snapshot cache section", () => {
  test("a late answer to an older load does not replace the newer one's figures", async () => {
    // Strict mode mounts twice, so two loads run at once.
    act(() =>
      root.render(
        <StrictMode>
          <StoragePage />
        </StrictMode>,
      ),
    );
    const loads = pending.filter((p) => p.command === "git_snapshot_cache_stats");
    expect(loads).toHaveLength(2);
    expect(text()).toContain("Loading snapshot cache…");
    expect(clearButton().disabled).toBe(true);
    await answer(1, { bytes: 0, repos: 0, pending: 0 });
    await answer(0, { bytes: 3 * 1024 * 1024, repos: 2, pending: 1 });
    expect(text()).toContain("No snapshots cached.");
    expect(clearButton().disabled).toBe(true);
  });

  test("clearing says what was kept and loads the figures again", async () => {
    act(() => root.render(<StoragePage />));
    await answer(0, { bytes: 3 * 1024 * 1024, repos: 2, pending: 1 });
    expect(text()).toContain("3.0 MB across 2 workspaces · 1 pending review");
    act(() => clearButton().click());
    const confirm = [...document.querySelectorAll('[role="alertdialog"] button')].find((b) => b.textContent === "Clear snapshots") as HTMLButtonElement;
    expect(document.querySelector('[role="alertdialog"]')?.textContent).toContain("Snapshots with a pending review are preserved.");
    act(() => confirm.click());
    expect(pending[1].command).toBe("git_snapshot_clear_cache");
    expect(clearButton().textContent).toBe("Clearing…");
    await answer(1, { bytesReclaimed: 2048, removed: 1, preservedPending: 1 });
    expect(text()).toContain("Cleared 2.0 KB from 1 workspace. 1 pending review preserved.");
    expect(pending[2].command).toBe("git_snapshot_cache_stats");
    await answer(2, { bytes: 1024, repos: 1, pending: 1 });
    expect(text()).toContain("1.0 KB across 1 workspace · 1 pending review");
  });

  test("figures of another shape show as a failed load naming the command, never as numbers", async () => {
    act(() => root.render(<StoragePage />));
    await answer(0, { bytes: "3145728", repos: 2, pending: 1 });
    expect(text()).toContain("The snapshot cache could not be loaded. git_snapshot_cache_stats: the back end's reply does not have the expected shape");
    expect(text()).not.toContain("MB");
  });

  test("a failed clear shows the back end's text", async () => {
    act(() => root.render(<StoragePage />));
    await answer(0, { bytes: 10, repos: 1, pending: 0 });
    act(() => clearButton().click());
    act(() => ([...document.querySelectorAll('[role="alertdialog"] button')].find((b) => b.textContent === "Clear snapshots") as HTMLButtonElement).click());
    await fail(1, new Error("cache folder is busy"));
    expect(text()).toContain("The snapshot cache could not be cleared. cache folder is busy");
  });
});
