// @vitest-environment happy-dom
import { afterEach, expect, test } from "vitest";

import { commandRowsView, type Listing } from "./commandRowsView";
import { commandSections, type CommandItem } from "./commands";
import { commandRows } from "./listing";
import { rowPlaces } from "./rowPlaces";

const item = (id: string, group: CommandItem["group"], disabledReason?: string): CommandItem => ({
  id,
  title: `Title ${id}`,
  group,
  keywords: [],
  disabledReason,
  run: () => {},
});
const listing = (items: CommandItem[]): Listing => {
  const sections = commandSections(items);
  const rows = commandRows(sections);
  return { sections, rows, places: rowPlaces(rows) };
};

// Lists whose headings and rows fall on each other's places, with a disabled row, a long one
// that scrolls, and nothing at all.
const many = Array.from({ length: 40 }, (_, i) => item(`s${i}`, "Spaces"));
const shapes: Array<[string, Listing, string]> = [
  ["three sections", listing([item("a", "General"), item("b", "General"), item("c", "Tabs"), item("d", "AI")]), "b"],
  ["headings moved", listing([item("a", "General"), item("c", "Tabs"), item("e", "Tabs"), item("d", "AI")]), "e"],
  ["a disabled row", listing([item("c", "Tabs", "Last tab"), item("d", "AI")]), "c"],
  ["more than a screenful", listing([item("a", "General"), ...many]), "s3"],
  ["nothing", listing([]), ""],
  ["one heading and row", listing([item("x", "View")]), "x"],
];

const hosts: HTMLElement[] = [];
afterEach(() => hosts.splice(0).forEach((h) => h.remove()));

const scrollTo = (scroller: HTMLElement, top: number) => {
  scroller.scrollTop = top;
  scroller.dispatchEvent(new Event("scroll"));
};

function mount() {
  const scroller = document.createElement("div");
  const box = document.createElement("div");
  scroller.append(box);
  document.body.append(scroller);
  hosts.push(scroller);
  const view = commandRowsView(box, scroller, { hint: (i) => (i.disabledReason ? i.disabledReason : `hint ${i.id}`), choose: () => {}, point: () => {} });
  return { box, scroller, view };
}

// The drawn rows as a reader finds them: place, height, attributes, classes and texts.
function read(box: HTMLElement) {
  return [...box.querySelectorAll<HTMLElement>("[data-index]")].map((el) => {
    const row = el.firstElementChild as HTMLElement;
    const attrs = [...row.attributes]
      .filter((a) => a.name !== "class" || a.value !== "")
      .map((a) => `${a.name}=${a.value}`)
      .sort();
    const spans = [...row.children].map((s) => `${s.className}:${s.textContent}`);
    return { index: Number(el.dataset.index), transform: el.style.transform, height: el.style.height, attrs, spans };
  });
}

test("a list drawn over earlier ones reads as the same list drawn afresh", () => {
  const reused = mount();
  for (const [from] of shapes.entries())
    for (const [to, [name, next, chosen]] of shapes.entries()) {
      if (from === to) continue;
      reused.view.show(shapes[from][1], shapes[from][2]);
      reused.view.show(next, chosen);
      const fresh = mount();
      fresh.view.show(next, chosen);
      expect(read(reused.box), `${shapes[from][0]} then ${name}`).toEqual(read(fresh.box));
    }
});

test("only the rows within the list's height are drawn, and a new choice moves the selection", () => {
  const { box, view } = mount();
  const long = shapes[3][1];
  view.show(long, "s3");
  const drawn = read(box);
  // 420 px over 34 px rows under a 27 px heading, and four more below.
  expect(drawn.map((r) => r.index)).toEqual(Array.from({ length: 17 }, (_, i) => i));
  expect(drawn[0].attrs).toContain("data-palette-group=General");
  const selected = () => read(box).filter((r) => r.attrs.includes("data-selected=true"));
  expect(selected().map((r) => r.spans[0])).toEqual(["tv-palette-title:Title s3"]);
  view.show(long, "s4");
  expect(selected().map((r) => r.spans[0])).toEqual(["tv-palette-title:Title s4"]);
  view.show(shapes[4][1], "");
  expect(read(box)).toEqual([]);
  expect(box.style.height).toBe("0px");
});

test("a scroll draws the rows in view, in the list's order whichever way it went", () => {
  const { box, scroller, view } = mount();
  const long = shapes[3][1];
  view.show(long, "s3");
  const indices = () => read(box).map((r) => r.index);
  // Two headings and a row above the spaces, which start at 88 px, one every 34 px: 700 px is
  // the top of row 21; the band in view ends 420 px lower, and four rows more either side.
  const band = (first: number, last: number) => Array.from({ length: last - first + 1 }, (_, i) => first + i);
  for (const [top, first, last] of [
    [700, 17, 37],
    [300, 5, 25],
    [0, 0, 16],
    [1200, 31, 42],
  ]) {
    scrollTo(scroller, top);
    expect(indices(), `scrolled to ${top}`).toEqual(band(first, last));
  }
  // A new listing starts from the top.
  view.show(shapes[0][1], "b");
  expect(indices()).toEqual([0, 1, 2, 3, 4, 5, 6]);
});
