// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, test, vi } from "vitest";

import { foldAt, FOLD_CHARS, FOLD_LINES } from "./rules";
import { MessageBoundary } from "./MessageBoundary";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function Throws(): never {
  throw new RangeError("Maximum call stack size exceeded");
}

test("a message that throws is replaced in its row, its raw text on request; the next open shows it folded until asked", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  const row = (id: string, child: React.ReactNode) => (
    <div>
      <MessageBoundary id={id} raw={() => `raw text of ${id}`}>
        {child}
      </MessageBoundary>
      <p data-next>the next row</p>
    </div>
  );
  await act(async () => root.render(row("bad", <Throws />)));
  expect(host.querySelector("[data-message-failed]")!.textContent).toContain("This message could not be shown");
  expect(host.querySelector("[data-next]")).not.toBeNull();
  await act(async () => (host.querySelector("[data-message-failed] button") as HTMLElement).click());
  expect(host.querySelector("[data-message-raw]")!.textContent).toBe("raw text of bad");

  // Opened again (a restart reads the same record): folded, and drawn only on "Try again".
  await act(async () => root.render(<div key="again">{row("bad", <p data-body>now it draws</p>)}</div>));
  expect(host.querySelector("[data-body]")).toBeNull();
  const retry = [...host.querySelectorAll("button")].find((b) => b.textContent === "Try again")!;
  await act(async () => retry.click());
  expect(host.querySelector("[data-body]")!.textContent).toBe("now it draws");
  // Drawn once, it is forgotten; another message was never folded.
  await act(async () => root.render(<div key="third">{row("bad", <p data-body>x</p>)}</div>));
  expect(host.querySelector("[data-message-failed]")).toBeNull();
  act(() => root.unmount());
  host.remove();
});

test.each([
  ["a short reply", "one\ntwo", null],
  ["exactly the line bound", Array(FOLD_LINES).fill("x").join("\n"), null],
  ["100,000 lines", Array.from({ length: 100000 }, (_, i) => `line ${i}`).join("\n"), "lines"],
  ["one line past the size bound", "w ".repeat(FOLD_CHARS), "size"],
  ["long lines past the size bound", `${"w".repeat(999)}\n`.repeat(400), "size"],
])("%s is folded: %s", (_, text, why) => {
  const at = foldAt(text);
  if (why === null) return expect(at).toBeNull();
  expect(at).not.toBeNull();
  expect(at!).toBeLessThanOrEqual(FOLD_CHARS);
  const shown = text.slice(0, at!);
  if (why === "lines") expect(shown.split("\n")).toHaveLength(FOLD_LINES);
  // Folded at a line end where there is one.
  if (text.slice(0, FOLD_CHARS).includes("\n")) expect(text[at!]).toBe("\n");
});
