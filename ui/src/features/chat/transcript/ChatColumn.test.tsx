// @vitest-environment happy-dom
import { MotionGlobalConfig } from "motion/react";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, onTestFinished, test, vi } from "vitest";

import { FakeHost, installFakeHost } from "../../../platform/host/testing/fakeHost";
import { getOrCreateChat } from "../engine/runtime";
import { useChatStore } from "../engine/store";
import type { PageMessage } from "../engine/store/types";

// The composer's view, counted each time it renders.
const composerRenders = vi.hoisted(() => ({ n: 0 }));
vi.mock("../composer/Composer", async (load) => {
  const real = await load<typeof import("../composer/Composer")>();
  return { ...real, ComposerView: (props: { readOnly?: boolean }) => (composerRenders.n++, real.ComposerView(props)) };
});

import { ChatColumn } from "./ChatColumn";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => installFakeHost(undefined));

test("a reply streaming into a long chat renders neither the column's composer nor its text box again", async () => {
  installFakeHost(new FakeHost());
  const id = useChatStore.getState().newSession();
  const chat = getOrCreateChat(id);
  const base = Array.from(
    { length: 400 },
    (_, i) => ({ id: `m${i}`, role: i % 2 ? "assistant" : "user", parts: [{ type: "text", text: `Text ${i} **b**` }] }) as PageMessage,
  );
  chat.messages = base;
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  await act(async () => root.render(<ChatColumn sessionId={id} />));
  const box = host.querySelector("[data-composer-input]");
  expect(box).not.toBeNull();
  const before = composerRenders.n;
  const line = "Streaming words **bold** and `code` here ".repeat(300);
  for (let n = 100; n < line.length; n += 900)
    await act(async () => {
      chat.messages = [...base, { id: "s", role: "assistant", parts: [{ type: "text", text: line.slice(0, n) }] } as PageMessage];
      await new Promise((r) => setTimeout(r, 60));
    });
  expect(composerRenders.n).toBe(before);
  expect(host.querySelector("[data-composer-input]")).toBe(box);
  act(() => root.unmount());
  host.remove();
});

test("a chat of 5,000 turns opens with a screenful of turn bars, each at its own turn's place", async () => {
  installFakeHost(new FakeHost());
  // The column is unmounted before its fade-in would end.
  MotionGlobalConfig.skipAnimations = true;
  onTestFinished(() => void (MotionGlobalConfig.skipAnimations = false));
  const id = useChatStore.getState().newSession();
  getOrCreateChat(id).messages = Array.from(
    { length: 10_000 },
    (_, i) => ({ id: `t${i}`, role: i % 2 ? "assistant" : "user", parts: [{ type: "text", text: `Turn text ${i}` }] }) as PageMessage,
  );
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  await act(async () => root.render(<ChatColumn sessionId={id} />));
  await act(async () => void (await new Promise((r) => setTimeout(r, 50))));
  const bars = () => [...host.querySelectorAll<HTMLButtonElement>("[data-turn]")];
  expect(bars().length).toBeGreaterThan(0);
  expect(bars().length).toBeLessThan(100);
  // Every drawn bar sits at its own turn's place in the nav's full height.
  for (const bar of bars()) expect(bar.style.top).toBe(`${Number(bar.dataset.turn) * 9}px`);
  expect(host.querySelector<HTMLElement>(".tv-turn-bars")!.style.height).toBe(`${5000 * 9}px`);
  act(() => root.unmount());
  host.remove();
});
