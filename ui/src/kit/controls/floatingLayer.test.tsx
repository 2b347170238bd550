// @vitest-environment happy-dom
import { act, useRef, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, test } from "vitest";

import { FloatingLayer } from "./FloatingLayer";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let box: HTMLElement;
beforeEach(() => {
  box = document.createElement("div");
  document.body.appendChild(box);
  root = createRoot(box);
});
afterEach(() => {
  act(() => root.unmount());
  box.remove();
});

// A trigger opening a popover that can open a menu of its own.
function Harness() {
  const [open, setOpen] = useState(false);
  const [menu, setMenu] = useState(false);
  return (
    <>
      <button id="trigger" onClick={() => setOpen(!open)}>
        Open
      </button>
      <button id="elsewhere">Elsewhere</button>
      {open && (
        <FloatingLayer id="popover" at={{ x: 10, y: 10 }} onDismiss={() => setOpen(false)}>
          <button id="inner" onClick={() => setMenu(true)}>
            Menu
          </button>
          {menu && (
            <FloatingLayer id="menu" kind="menu" at={{ x: 20, y: 20 }} onDismiss={() => setMenu(false)}>
              <button id="item">Item</button>
            </FloatingLayer>
          )}
        </FloatingLayer>
      )}
    </>
  );
}

const $ = (id: string) => document.getElementById(id);
const press = (el: Element) => act(() => void el.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })));
const escape = () => act(() => void document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));

test("a layer mounts outside its parent in the layer order, and Escape closes the topmost only; the focus goes back each time", () => {
  act(() => root.render(<Harness />));
  $("trigger")!.focus();
  act(() => $("trigger")!.click());
  expect($("popover")!.parentElement).not.toBe(box);
  expect($("popover")!.getAttribute("data-layer")).toBe("popover");
  expect(document.activeElement).toBe($("inner"));
  act(() => $("inner")!.click());
  expect(document.activeElement).toBe($("item"));
  escape();
  expect($("menu")).toBeNull();
  expect($("popover")).not.toBeNull();
  expect(document.activeElement).toBe($("inner"));
  escape();
  expect($("popover")).toBeNull();
  expect(document.activeElement).toBe($("trigger"));
});

test("a press inside a layer, or in a layer opened from it, keeps it; a press elsewhere closes it", () => {
  act(() => root.render(<Harness />));
  act(() => $("trigger")!.click());
  act(() => $("inner")!.click());
  press($("item")!);
  expect($("popover")).not.toBeNull();
  press($("inner")!);
  expect($("menu")).toBeNull();
  expect($("popover")).not.toBeNull();
  press($("elsewhere")!);
  expect($("popover")).toBeNull();
});

// A web view that leaves the focus where it was when a button is pressed: the layer still
// gives it back to its trigger.
function Triggered() {
  const [open, setOpen] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  return (
    <>
      <input id="field" />
      <button id="trigger" ref={trigger} onClick={() => setOpen(true)}>
        Open
      </button>
      {open && (
        <FloatingLayer id="popover" at={{ x: 10, y: 10 }} ignore={trigger} onDismiss={() => setOpen(false)}>
          <button id="inner">Inner</button>
        </FloatingLayer>
      )}
    </>
  );
}

test("a layer with a trigger gives the focus back to the trigger, though the focus was elsewhere when it opened", () => {
  act(() => root.render(<Triggered />));
  ($("field") as HTMLInputElement).focus();
  act(() => $("trigger")!.click());
  expect(document.activeElement).toBe($("inner"));
  escape();
  expect($("popover")).toBeNull();
  expect(document.activeElement).toBe($("trigger"));
});

test("a mouse press that comes without its pointer event closes it too", () => {
  act(() => root.render(<Harness />));
  act(() => $("trigger")!.click());
  act(() => void $("elsewhere")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
  expect($("popover")).toBeNull();
});
