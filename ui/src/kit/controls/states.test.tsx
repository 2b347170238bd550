// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, test } from "vitest";

import { Button } from "./primitives";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The kit's sheets as the page loads them, with the theme's colours set on the root.
const SHEETS = ["../theme/tokens.css", "./primitives.css", "./controls.css", "./states.css"];
beforeAll(() => {
  const style = document.createElement("style");
  style.textContent = SHEETS.map((s) => readFileSync(new URL(s, import.meta.url), "utf8")).join("\n");
  document.head.appendChild(style);
  document.documentElement.style.setProperty("--primary", "#d8b4fe");
  document.documentElement.style.setProperty("--foreground", "#f6f4ff");
});

let host: HTMLElement;
let root: Root;
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const look = (el: Element) => {
  const s = getComputedStyle(el);
  return { background: s.backgroundColor + s.backgroundImage, edge: s.boxShadow, opacity: s.opacity };
};
const render = (node: ReactElement) => {
  act(() => root.render(node));
  return host.firstElementChild!;
};

describe("control states", () => {
  // Each control drawn in its resting and its marked state: the look differs, and the marked
  // one carries the accessible state a reader announces.
  const cases: Array<[string, (on: boolean) => ReactElement, string, string | null]> = [
    ["an outline choice button", (on) => <Button variant="outline" aria-pressed={on} />, "aria-pressed", "true"],
    ["a primary toggle button", (on) => <Button variant="primary" aria-pressed={on} />, "aria-pressed", "true"],
    ["a ghost button as a tab", (on) => <Button variant="ghost" role="tab" aria-selected={on} />, "aria-selected", "true"],
    ["a plain tab", (on) => <div role="tab" aria-selected={on} />, "aria-selected", "true"],
    ["a list row", (on) => <div role="option" aria-selected={on} />, "aria-selected", "true"],
    ["the current row of a list", (on) => <div className="tv-chat-row" aria-current={on || undefined} />, "aria-current", "true"],
    ["a card", (on) => <button className="tv-card" aria-pressed={on} />, "aria-pressed", "true"],
  ];
  test.each(cases)("%s shows when it is chosen", (_name, draw, attribute, value) => {
    const rest = render(draw(false));
    const restLook = look(rest);
    expect(rest.getAttribute(attribute) ?? "false").not.toBe(value);
    const on = render(draw(true));
    expect(on.getAttribute(attribute)).toBe(value);
    expect(look(on)).not.toEqual(restLook);
  });

  test.each([
    ["a console button", (off: boolean) => <Button variant="outline" disabled={off} />],
    ["a plain button", (off: boolean) => <button disabled={off} />],
    ["a tab", (off: boolean) => <div role="tab" aria-disabled={off} />],
  ])("%s looks disabled when it is", (_name, draw) => {
    const rest = look(render(draw(false)));
    expect(look(render(draw(true))).opacity).not.toBe(rest.opacity);
  });

  test("a view that draws its own state look opts out and keeps its style", () => {
    const plain = look(render(<div role="tab" aria-selected={false} data-state-look="own" />));
    expect(look(render(<div role="tab" aria-selected data-state-look="own" />))).toEqual(plain);
  });
});
