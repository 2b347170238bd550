// @vitest-environment happy-dom
import { afterEach, expect, test } from "vitest";

import { opaqueHex, pageBackground } from "./firstPaint";

test.each([
  ["rgb(11, 8, 17)", "#0b0811"],
  ["rgba(255, 128, 0, 1)", "#ff8000"],
  ["rgba(11, 8, 17, 0.5)", null],
  ["rgba(0, 0, 0, 0)", null],
  ["transparent", null],
  ["rgb(300, 0, 0)", null],
  ["", null],
])("%j is %j", (css, hex) => expect(opaqueHex(css)).toBe(hex));

afterEach(() => {
  document.body.innerHTML = "";
  document.body.removeAttribute("style");
  document.documentElement.removeAttribute("style");
});

test("the page's background is the first opaque one of the root, the body and the document", () => {
  document.documentElement.style.backgroundColor = "rgb(1, 2, 3)";
  document.body.style.backgroundColor = "transparent";
  document.body.innerHTML = '<div id="root"></div>';
  expect(pageBackground()).toBe("#010203");
  document.getElementById("root")!.style.backgroundColor = "rgb(16, 32, 48)";
  expect(pageBackground()).toBe("#102030");
});
