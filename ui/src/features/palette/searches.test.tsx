// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { native } from "../../platform/native";
import { HISTORY_DELAY_MS } from "./mode";
import { useHistorySearch } from "./searches";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let seen: ReturnType<typeof useHistorySearch>;
function Probe() {
  seen = useHistorySearch("zeb", true);
  return null;
}

beforeEach(() => {
  vi.useFakeTimers();
  root = createRoot(document.createElement("div"));
});
afterEach(() => {
  act(() => root.unmount());
  vi.useRealTimers();
  vi.restoreAllMocks();
});

test("a failed history read is a failure, not an empty history, and Retry reads again", async () => {
  const list = vi.spyOn(native, "historyList").mockRejectedValueOnce(new Error("history store locked")).mockResolvedValue(["echo zebra"]);
  act(() => root.render(<Probe />));
  await act(async () => vi.advanceTimersByTimeAsync(HISTORY_DELAY_MS));
  expect(seen).toMatchObject({ loading: false, results: [], error: "history store locked" });
  act(() => seen.retry());
  await act(async () => vi.advanceTimersByTimeAsync(HISTORY_DELAY_MS));
  expect(list).toHaveBeenCalledTimes(2);
  expect(seen).toMatchObject({ loading: false, error: null, results: ["echo zebra"] });
});
