import { describe, expect, test } from "vitest";

import { parsePageMessage, type ElementInfo, type SelectionTarget } from "./pageMessages";
import { activationRoute, nativeScript, switchTool, takes, toolForKey } from "./pageTools";
import { elementAttachment, elementText, selectionAttachment, selectionText } from "./selectionText";

describe("switching the page tools", () => {
  test.each([
    [null, "dom", { next: "dom", off: null, on: "dom" }],
    ["dom", "dom", { next: null, off: "dom", on: null }],
    ["dom", "annotate", { next: "annotate", off: "dom", on: "annotate" }],
    ["annotate", "dom", { next: "dom", off: "annotate", on: "dom" }],
  ] as const)("%s, asked %s", (current, asked, expected) => expect(switchTool(current, asked)).toEqual(expected));

  const k = (key: string, mods: Partial<Record<"ctrlKey" | "shiftKey" | "altKey" | "metaKey", boolean>>, code = "") => ({
    ctrlKey: false,
    shiftKey: false,
    altKey: false,
    metaKey: false,
    key,
    code,
    ...mods,
  });
  test.each([
    [k("X", { ctrlKey: true, shiftKey: true }, "KeyX"), "dom"],
    [k("C", { ctrlKey: true, shiftKey: true }, "KeyC"), "annotate"],
    // Another layout names the key differently; its place still counts.
    [k("Ч", { ctrlKey: true, shiftKey: true }, "KeyX"), "dom"],
    [k("c", { ctrlKey: true }, "KeyC"), null],
    [k("C", { ctrlKey: true, shiftKey: true, altKey: true }, "KeyC"), null],
    [k("C", { metaKey: true, shiftKey: true }, "KeyC"), null],
    [k("V", { ctrlKey: true, shiftKey: true }, "KeyV"), null],
  ])("%j → %s", (e, tool) => expect(toolForKey(e)).toBe(tool));

  test.each([
    ["snapshot", false, "post"],
    ["iframe", true, "inject"],
    ["iframe", false, "snapshot"],
    ["native", false, "eval"],
    ["agent", false, "none"],
    ["empty", false, "none"],
  ] as const)("%s (reachable: %s) goes by %s", (content, reachable, route) => expect(activationRoute(content, reachable)).toBe(route));

  test("a native view gets the scripts with an activation, a bare call otherwise", () => {
    const on = nativeScript("annotate", "activate");
    expect(on).toContain("__torvanel_inspector");
    expect(on.trim().endsWith('if (typeof window.__torvanel_annotate_activate === "function") window.__torvanel_annotate_activate();')).toBe(true);
    expect(nativeScript("annotate", "finish")).toBe('if (typeof window.__torvanel_annotate_finish === "function") window.__torvanel_annotate_finish();');
    expect(nativeScript("dom", "deactivate")).not.toContain("__torvanel_inspector = true");
  });

  const select = parsePageMessage({ type: "element-select", data: { tag: "DIV" } })!;
  const finish = parsePageMessage({ type: "annotation-finish", targets: [{ kind: "region", x: 1, y: 2, width: 3, height: 4 }] })!;
  const cancel = parsePageMessage({ type: "annotation-cancel" })!;
  test.each([
    [null, select, false],
    ["annotate", select, false],
    ["dom", select, true],
    [null, finish, false],
    ["dom", finish, false],
    ["annotate", finish, true],
    ["dom", cancel, false],
    ["annotate", cancel, true],
    [null, { type: "inspector-ready" }, true],
  ] as const)("tool %s takes %j: %s", (tool, m, taken) => expect(takes(tool, m)).toBe(taken));
});

describe("the pickers' reports, read as untrusted", () => {
  test.each([
    ["a tag that is not one", { type: "element-select", data: { tag: "<img onerror=x>" } }, null],
    ["no data", { type: "element-hover" }, null],
    ["targets not a list", { type: "annotation-finish", targets: "all" }, null],
    ["only unreadable targets", { type: "annotation-finish", targets: [{ kind: "element", tag: "" }, 7, null] }, null],
  ])("%s is dropped", (_, data, expected) => expect(parsePageMessage(data)).toBe(expected));

  test("fields of the wrong kind become empty, styles keep only names and texts, targets stop at eight", () => {
    const m = parsePageMessage({
      type: "element-select",
      data: { tag: "H1", selector: 5, rect: { x: "1", y: 2, width: Infinity, height: 4 }, computedStyles: { color: "red", "x;y": "a", margin: 3 } },
    });
    expect(m).toMatchObject({ data: { tag: "h1", selector: "", rect: { x: 0, y: 2, width: 0, height: 4 }, computedStyles: { color: "red" } } });
    expect(Object.keys((m as { data: ElementInfo }).data.computedStyles)).toEqual(["color"]);
    const many = parsePageMessage({
      type: "annotation-finish",
      targets: Array.from({ length: 12 }, () => ({ kind: "region", x: 0, y: 0, width: 9, height: 9 })),
    });
    expect(many?.type === "annotation-finish" && many.targets).toHaveLength(8);
  });
});

const heading: SelectionTarget = {
  kind: "element",
  label: "h1#title.hero",
  tag: "h1",
  selector: "#title",
  xpath: '//*[@id="title"]',
  componentName: "Hero",
  text: "Welcome\nhome",
  html: '<h1 id="title"\n   class="hero">Welcome home</h1>',
  x: 10,
  y: 20,
  width: 300,
  height: 40,
  styles: { display: "block", "font-size": "32px" },
};
const region: SelectionTarget = {
  kind: "region",
  x: 0,
  y: 100,
  width: 200,
  height: 50,
  elements: [
    { label: "p.lead", selector: "main > p.lead", text: "Hello", width: 180, height: 20 },
    { label: "hr", selector: "main > hr", text: "", width: 180, height: 2 },
  ],
};

describe("what the composer gets", () => {
  test("two targets give page-selection-2.md with this text", () => {
    const at = new Date("2026-01-02T03:04:05.678Z");
    const a = selectionAttachment("http://localhost:5173/", [heading, region], at);
    expect(a).toMatchObject({ name: "page-selection-2.md", kind: "text", mediaType: "text/markdown" });
    expect(a.id).toMatch(/^page-selection-1767323045678-[a-z0-9]{4}$/);
    expect(a.text).toBe(
      [
        "## Page selection",
        "",
        "- URL: http://localhost:5173/",
        "- Targets: 2",
        "- Captured: 2026-01-02T03:04:05.678Z",
        "",
        "### 1. `h1#title.hero` (300 × 40)",
        "- Selector: `#title`",
        '- XPath: `//*[@id="title"]`',
        "- Component: Hero",
        "- Box: 300 × 40 at (10, 20)",
        '- Text: "Welcome\\nhome"',
        "- Styles:",
        "  - display: block",
        "  - font-size: 32px",
        '- HTML: `<h1 id="title" class="hero">Welcome home</h1>`',
        "",
        "### 2. Region (200 × 50)",
        "- Box: 200 × 50 at (0, 100)",
        "- Elements in region (largest first):",
        '  - `main > p.lead` p.lead (180 × 20) — "Hello"',
        "  - `main > hr` hr (180 × 2)",
      ].join("\n"),
    );
  });

  test("one target is page-selection.md; long texts and many styles are cut; no URL says so", () => {
    const styles = Object.fromEntries(Array.from({ length: 20 }, (_, i) => [`p${i}`, "v"]));
    const text = selectionText("", [{ ...heading, text: "x".repeat(241), styles }], new Date(0));
    expect(text).toContain("- URL: (unknown)");
    expect(text).toContain(`- Text: "${"x".repeat(237)}..."`);
    expect(text.match(/^ {2}- p\d+: v$/gm)).toHaveLength(14);
    expect(selectionText("", [{ ...heading, text: "y".repeat(240) }], new Date(0))).toContain(`"${"y".repeat(240)}"`);
    expect(selectionAttachment("u", [region]).name).toBe("page-selection.md");
  });

  const element: ElementInfo = {
    tag: "button",
    id: "",
    className: "cta",
    selector: "main > button.cta",
    xpath: "/html/body/main/button",
    textContent: "Buy now",
    outerHTML: '<button class="cta">Buy now</button>',
    componentName: "",
    sourceFile: "src/Cta.tsx",
    computedStyles: { color: "rgb(0, 0, 0)" },
    rect: { x: 10.4, y: 20.6, width: 99.5, height: 30.2 },
  };
  test("a picked element's text, and its name from the component or the selector", () => {
    expect(elementText("http://localhost:3000/", element)).toBe(
      [
        "## Selected Page Element",
        "- URL: http://localhost:3000/",
        "- Source File: src/Cta.tsx",
        "- Tag: <button>",
        "- CSS Selector: `main > button.cta`",
        "- XPath: `/html/body/main/button`",
        '- Text: "Buy now"',
        "- Bounding Box: 100x30 at (10, 21)",
        "",
        "### Computed Styles",
        "- color: rgb(0, 0, 0)",
        "",
        "### HTML Snippet",
        "```html",
        '<button class="cta">Buy now</button>',
        "```",
      ].join("\n"),
    );
    const a = elementAttachment("u", element, 5);
    expect(a).toMatchObject({ name: "<button> main > button.cta", mediaType: "text/markdown" });
    expect(a.id).toMatch(/^browser-el-5-[a-z0-9]{4}$/);
    expect(elementAttachment("u", { ...element, componentName: "BuyButton" }).name).toBe("<button> (BuyButton)");
    expect(elementAttachment("u", { ...element, selector: "div > ".repeat(20) }).name).toHaveLength(64);
  });
});
