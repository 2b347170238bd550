// @vitest-environment happy-dom
// The page scripts as the page runs them: their own text, evaluated in a document, reporting
// through the native view's message handler (this document has no parent frame).
import { beforeAll, beforeEach, describe, expect, test } from "vitest";

import { decodeInspectorEvent, type PageMessage } from "./pageMessages";
import { ANNOTATE_SOURCE, INSPECTOR_SOURCE } from "./pageScript";

const posted: unknown[] = [];
const messages = () => posted.map((p) => decodeInspectorEvent(p)).filter((m): m is PageMessage => !!m);
const last = () => messages().at(-1);
const g = window as unknown as Record<string, () => void>;

// The document lays nothing out: each element gets a box of its own, and the point under the
// pointer names the element whose box holds it.
const boxes = new Map<Element, DOMRect>();
const place = (el: Element, x: number, y: number, width: number, height: number) => {
  const r = { x, y, left: x, top: y, width, height, right: x + width, bottom: y + height, toJSON: () => ({}) } as DOMRect;
  boxes.set(el, r);
  el.getBoundingClientRect = () => r;
};

beforeAll(() => {
  (window as unknown as { webkit: unknown }).webkit = { messageHandlers: { torvanelInspect: { postMessage: (s: string) => posted.push(s) } } };
  document.elementFromPoint = (x: number, y: number) => {
    let best: Element | null = null;
    for (const [el, r] of boxes) if (el.isConnected && x >= r.left && x < r.right && y >= r.top && y < r.bottom && (!best || best.contains(el))) best = el;
    return best;
  };
  new Function(INSPECTOR_SOURCE)();
  new Function(ANNOTATE_SOURCE)();
  // Installed once: a second copy of the scripts changes nothing.
  new Function(INSPECTOR_SOURCE + ANNOTATE_SOURCE)();
});

beforeEach(() => {
  g.__torvanel_annotate_deactivate();
  g.__torvanel_inspector_deactivate();
  posted.length = 0;
  boxes.clear();
  document.body.innerHTML =
    Array.from({ length: 10 }, (_, i) => `<p id="p${i}" class="item">item ${i}</p>`).join("") + `<section id="big"><h2>Title</h2></section>`;
  document.querySelectorAll("p").forEach((p, i) => place(p, 0, i * 20, 200, 20));
  place(document.getElementById("big")!, 0, 300, 400, 200);
  place(document.querySelector("h2")!, 10, 310, 100, 30);
});

const mouse = (type: string, x: number, y: number, shift = false) =>
  window.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, button: 0, shiftKey: shift, bubbles: true, cancelable: true }));
const click = (x: number, y: number, shift = false) => (mouse("mousedown", x, y, shift), mouse("mouseup", x, y, shift));
const drag = (from: [number, number], to: [number, number], shift = false) => {
  mouse("mousedown", ...from, shift);
  mouse("mousemove", (from[0] + to[0]) / 2, (from[1] + to[1]) / 2, shift);
  mouse("mousemove", ...to, shift);
  mouse("mouseup", ...to, shift);
};
const key = (k: string, init: KeyboardEventInit = {}) => {
  const e = new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init });
  window.dispatchEvent(e);
  return e;
};
const finished = () => {
  const m = last();
  return m?.type === "annotation-finish" ? m.targets : null;
};

describe("the page selection", () => {
  test("Shift-clicks add up to eight; a plain click replaces them; Shift on a picked one removes it", () => {
    g.__torvanel_annotate_activate();
    for (let i = 0; i < 9; i++) click(10, i * 20 + 5, i > 0);
    expect(document.querySelectorAll("[data-torvanel-badge]")).toHaveLength(8);
    expect(document.getElementById("torvanel-annotate-layer")!.textContent).toContain("8 selected");
    click(10, 25, true);
    click(10, 25, true);
    key("Enter");
    const picked = finished()!;
    expect(picked.map((t) => t.kind === "element" && t.selector)).toEqual(["#p0", "#p2", "#p3", "#p4", "#p5", "#p6", "#p7", "#p1"]);

    g.__torvanel_annotate_activate();
    click(10, 5, true);
    click(10, 45);
    key("Enter");
    expect(finished()!.map((t) => t.kind === "element" && t.label)).toEqual(["p#p2.item"]);
  });

  test("a drag of 4 px picks the element; a longer one takes a region with the elements it covers, largest first", () => {
    g.__torvanel_annotate_activate();
    drag([20, 315], [24, 315]);
    key("Enter");
    expect(finished()).toMatchObject([{ kind: "element", tag: "h2", text: "Title", x: 10, y: 310, width: 100, height: 30 }]);

    g.__torvanel_annotate_activate();
    drag([0, 290], [150, 350]);
    key("Enter");
    const [region] = finished()!;
    expect(region).toMatchObject({ kind: "region", x: 0, y: 290, width: 150, height: 60 });
    expect(region.kind === "region" && region.elements.map((e) => e.selector)).toEqual(["#big", "#big > h2"]);
  });

  test("keys: Escape with nothing picked cancels, with picks finishes; Backspace drops the last; Ctrl combinations stay in the page", () => {
    g.__torvanel_annotate_activate();
    key("Escape");
    expect(last()).toEqual({ type: "annotation-cancel" });

    g.__torvanel_annotate_activate();
    click(10, 5);
    click(10, 25, true);
    key("Backspace");
    expect(key("a", { ctrlKey: true }).defaultPrevented).toBe(true);
    key("Escape");
    expect(finished()!.map((t) => t.kind === "element" && t.selector)).toEqual(["#p0"]);
    // Finished, the tool is off: the page's keys are its own again.
    expect(key("a", { ctrlKey: true }).defaultPrevented).toBe(false);
  });

  test("a picked element the page removed is dropped at the finish; with nothing left it cancels", () => {
    g.__torvanel_annotate_activate();
    click(10, 5);
    document.getElementById("p0")!.remove();
    g.__torvanel_annotate_finish();
    expect(last()).toEqual({ type: "annotation-cancel" });
  });
});

describe("the element inspector", () => {
  test("hover reports each new element once, the body leaves, a click is swallowed and reported", () => {
    g.__torvanel_inspector_activate();
    expect(last()).toEqual({ type: "inspector-ready" });
    const h2 = document.querySelector("h2")!;
    h2.setAttribute("data-source", "src/Title.tsx");
    h2.dispatchEvent(new MouseEvent("mousemove", { bubbles: true }));
    h2.dispatchEvent(new MouseEvent("mousemove", { bubbles: true }));
    document.body.dispatchEvent(new MouseEvent("mousemove", { bubbles: true }));
    expect(messages().map((m) => m.type)).toEqual(["inspector-ready", "element-hover", "element-leave"]);
    let pageSaw = false;
    h2.addEventListener("click", () => (pageSaw = true));
    const e = new MouseEvent("click", { bubbles: true, cancelable: true });
    h2.dispatchEvent(e);
    expect(pageSaw).toBe(false);
    expect(e.defaultPrevented).toBe(true);
    expect(last()).toMatchObject({
      type: "element-select",
      data: { tag: "h2", selector: "#big > h2", xpath: "/html/body/section/h2", sourceFile: "src/Title.tsx", textContent: "Title" },
    });
    expect(document.documentElement.style.cursor).toBe("crosshair");
    g.__torvanel_inspector_deactivate();
    expect(document.documentElement.style.cursor).toBe("");
    expect(document.getElementById("tv-select-overlay")!.style.display).toBe("none");
  });
});
