import { describe, expect, test } from "vitest";

import { COMMAND_GROUPS, commandItems, commandSections, rankCommands, type CommandActions, type CommandItem, type CommandState } from "./commands";
import { fuzzyScore } from "./fuzzy";
import { headlessCommandLine, headlessOutcome } from "./headless";
import { chosenOrFirst, commandRows, moveOf, moveSelection, type Move } from "./listing";
import { createRanker } from "./ranker";
import { parseRecent, RECENT_LIMIT, withUse } from "./recent";
import { rowPlaces, rowsInView } from "./rowPlaces";

const actions = new Proxy({}, { get: () => () => {} }) as CommandActions;
const state = (patch: Partial<CommandState> = {}): CommandState => ({
  spaces: [
    { id: "a", name: "Alpha" },
    { id: "b", name: "Beta" },
  ],
  activeSpaceId: "a",
  explorerRoot: "/w",
  home: "/home/u",
  tabCount: 3,
  terminalPanes: 1,
  searchable: true,
  ...patch,
});
const titles = (term: string, recent = {}) => rankCommands(commandItems(state(), actions), term, recent).map((i) => i.title);

describe("fuzzy score", () => {
  test.each([
    // query, text, score
    ["", "anything", 0],
    ["nt", "New terminal", 11 + 9],
    ["nt", "Toggle AI agent", 2 + 10],
    ["NT", "New terminal", 12 + 8],
    ["nt", "nt", 12 + 10],
    ["gs", "gitStatus", 12 + (1 + 7 - 2)],
    ["gs", "gitstatus", 12 + (1 - 2 + 1)],
    ["abc", "ab", null],
    ["lw", "New terminal", null],
    ["x", "New terminal", null],
  ])("%j in %j", (query, text, score) => {
    expect(fuzzyScore(query, text)).toBe(score);
  });

  test('"nt" ranks New terminal above Toggle AI agent', () => {
    const ranked = titles("nt");
    expect(ranked.indexOf("New terminal")).toBeLessThan(ranked.indexOf("Toggle AI agent"));
    expect(ranked[0]).toBe("New terminal");
  });
});

describe("ranking and sections", () => {
  test("an empty term orders by last use, the never used in table order", () => {
    const ranked = titles("", { "git.graph": 20, "tab.new": 30 });
    expect(ranked.slice(0, 5)).toEqual(["New terminal", "Open git graph", "Open settings", "New window", "Keyboard shortcuts"]);
  });

  test("equal scores fall back to recent use", () => {
    const items = commandItems(state(), actions);
    const plain = rankCommands(items, "split", {}).map((i) => i.id);
    expect(plain.slice(0, 3)).toEqual(["pane.splitRight", "pane.splitDown", "editor.splitRight"]);
    const used = rankCommands(items, "split", { "editor.splitRight": 5 }).map((i) => i.id);
    expect(used.slice(0, 3)).toEqual(["editor.splitRight", "pane.splitRight", "pane.splitDown"]);
  });

  test("sections follow the group order and leave empty groups out", () => {
    const ranked = rankCommands(commandItems(state(), actions), "ai", {});
    const groups = commandSections(ranked).map((s) => s.group);
    expect(groups).toEqual(COMMAND_GROUPS.filter((g) => groups.includes(g)));
    expect(groups.length).toBeGreaterThan(2);
    expect(commandSections(rankCommands(commandItems(state(), actions), "zzzz", {}))).toEqual([]);
  });
});

describe("disabled reasons", () => {
  const reason = (patch: Partial<CommandState>, id: string) => commandItems(state(patch), actions).find((i) => i.id === id)?.disabledReason;
  test.each([
    [{}, "spaces.switch.a", "Current space"],
    [{}, "spaces.switch.b", undefined],
    [{ tabCount: 1, terminalPanes: 1 }, "tab.close", "Last tab"],
    [{ tabCount: 1, terminalPanes: 2 }, "tab.close", undefined],
    [{ tabCount: 2, terminalPanes: null }, "tab.close", undefined],
    [{ terminalPanes: 4 }, "pane.splitRight", "Pane limit"],
    [{ terminalPanes: 3 }, "pane.splitDown", undefined],
    [{ terminalPanes: null }, "pane.splitDown", "No terminal tab"],
    [{ explorerRoot: null }, "explorer.search", "No workspace root"],
    [{ explorerRoot: null }, "tab.newEditor", undefined],
    [{ explorerRoot: null, home: null }, "tab.newEditor", "No workspace root"],
    [{ searchable: false }, "search.focus", "No searchable view"],
  ])("%j: %s", (patch, id, expected) => {
    expect(reason(patch, id)).toBe(expected);
  });
});

describe("recent uses", () => {
  test("121 recorded uses plus one leave 120, the oldest dropped", () => {
    const recent: Record<string, number> = {};
    for (let i = 0; i < 121; i++) recent[`c${i}`] = 1000 + i;
    const next = withUse(recent, "new", 5000);
    expect(Object.keys(next)).toHaveLength(RECENT_LIMIT);
    expect(next).not.toHaveProperty("c0");
    expect(next).not.toHaveProperty("c1");
    expect(next).toHaveProperty("c2");
    expect(next.new).toBe(5000);
    // A use of a known id only moves its time.
    expect(Object.keys(withUse(next, "c2", 6000))).toHaveLength(RECENT_LIMIT);
  });

  test.each([
    [null, {}],
    ["not json", {}],
    ["[1,2]", {}],
    ['{"a":1,"b":"x","c":null}', { a: 1 }],
  ])("stored %j reads as %j", (raw, expected) => {
    expect(parseRecent(raw)).toEqual(expected);
  });
});

describe("run headless", () => {
  test("every argument is one quoted word", () => {
    expect(headlessCommandLine("  fix the bug ")).toBe("'torvanel' 'run' '--prompt' 'fix the bug'");
    expect(headlessCommandLine("a'b $(touch p);x")).toBe("'torvanel' 'run' '--prompt' 'a'\\''b $(touch p);x'");
  });

  test.each([
    [{ exit_code: 0, stdout: "ok", stderr: "" }, undefined, { exitCode: 0, stdout: "ok", stderr: "", error: null }],
    [{ exit_code: 3, stdout: "", stderr: "bad" }, undefined, { exitCode: 3, stdout: "", stderr: "bad", error: null }],
    [{ exit_code: null, timed_out: true }, undefined, { exitCode: null, stdout: "", stderr: "", error: "Timed out after 120 s" }],
    [undefined, new Error("spawn failed"), { exitCode: null, stdout: "", stderr: "[run] failed to run `L`: spawn failed", error: "spawn failed" }],
    [undefined, {}, { exitCode: null, stdout: "", stderr: "", error: "Command failed" }],
  ])("answer %j / failure %j", (answer, failure, outcome) => {
    expect(headlessOutcome(answer, failure, "L")).toEqual(outcome);
  });
});

describe("the list's rows and the keyboard's moves over them", () => {
  // Three sections: General [a, b], Tabs [c], AI [d, e].
  const item = (id: string, group: CommandItem["group"]): CommandItem => ({ id, title: id, group, keywords: [], run: () => {} });
  const sections = commandSections([item("a", "General"), item("b", "General"), item("c", "Tabs"), item("d", "AI"), item("e", "AI")]);

  test("each section's heading comes before its items", () => {
    expect(commandRows(sections).map((r) => (r.kind === "heading" ? `# ${r.group}` : r.item.id))).toEqual([
      "# General",
      "a",
      "b",
      "# Tabs",
      "c",
      "# AI",
      "d",
      "e",
    ]);
  });

  test.each<[string, Move, string]>([
    ["a", "next", "b"],
    ["e", "next", "a"],
    ["a", "previous", "e"],
    ["c", "first", "a"],
    ["c", "last", "e"],
    ["b", "nextSection", "c"],
    ["c", "nextSection", "d"],
    // No section after the last one: one item on, round to the first.
    ["e", "nextSection", "a"],
    ["e", "previousSection", "c"],
    ["a", "previousSection", "e"],
    // A selection that is not listed counts as the first item.
    ["gone", "next", "b"],
  ])("from %s, %s goes to %s", (from, move, to) => {
    expect(moveSelection(sections, from, move)).toBe(to);
  });

  test.each([
    ["d", "d"],
    // Gone from the list, or never chosen: the first listed.
    ["gone", "a"],
    ["", "a"],
  ])("chosen %j shows %j", (chosen, shown) => {
    expect(chosenOrFirst(sections, chosen)).toBe(shown);
    expect(chosenOrFirst([], chosen)).toBe("");
  });

  // Headings of 27 px and rows of 34 px, one after the other.
  const places = rowPlaces(commandRows(sections));

  test("the tops follow the heights of headings and rows", () => {
    expect(places).toEqual({ starts: [0, 27, 61, 95, 122, 156, 183, 217], total: 251 });
  });

  test.each<[string, number, number, number, [number, number]]>([
    ["the top screenful", 0, 60, 0, [0, 2]],
    ["a band inside two rows", 30, 40, 0, [1, 3]],
    ["a band starting on a row's top", 61, 1, 0, [2, 3]],
    ["a band ending on a row's top", 27, 34, 0, [1, 2]],
    ["widened by the overscan", 61, 1, 1, [1, 4]],
    ["the overscan kept within the list", 0, 400, 3, [0, 8]],
    ["a scroll above the list", -50, 30, 0, [0, 2]],
    ["a scroll past the end", 900, 30, 0, [7, 8]],
    ["no height at all", 100, 0, 0, [3, 4]],
  ])("%s: top %d, view %d, overscan %d draws %j", (_, top, view, overscan, range) => {
    expect(rowsInView(places, top, view, overscan)).toEqual(range);
    expect(rowsInView(rowPlaces([]), top, view, overscan)).toEqual([0, 0]);
  });

  test("an empty list has nothing to move to; keys map to moves, other keys to none", () => {
    expect(moveSelection([], "a", "next")).toBeNull();
    const k = (key: string, mods: Partial<{ ctrlKey: boolean; altKey: boolean; metaKey: boolean }> = {}) =>
      moveOf({ key, ctrlKey: false, altKey: false, metaKey: false, ...mods });
    expect([
      k("ArrowDown"),
      k("j", { ctrlKey: true }),
      k("ArrowUp", { altKey: true }),
      k("ArrowDown", { metaKey: true }),
      k("Home"),
      k("p", { ctrlKey: true }),
      k("j"),
      k("a"),
    ]).toEqual(["next", "next", "previousSection", "last", "first", "previous", null, null]);
  });
});

describe("ranker", () => {
  const many = commandItems(
    state({ spaces: Array.from({ length: 40 }, (_, i) => ({ id: `s${i}`, name: `Project ${i} ${["alpha", "beta", "gamma"][i % 3]}` })) }),
    actions,
  );
  const recent = { "view.theme": 5, "tabs.new": 9, "spaces.switch.s7": 3 };
  // Typed forward and taken back, a case change over a kept prefix, a term that narrows to
  // nothing and grows again, and a jump back to an earlier term.
  test.each([
    [["p", "pr", "pro", "proj 1", "proj", "p", ""]],
    [["Pro", "proj", "PROJ 2"]],
    [["zq", "zqx", "z", "t", "te", "ter"]],
    [["gamma", "nt", "gamma", "g"]],
  ])("gives what rankCommands gives over %j", (terms) => {
    const rank = createRanker(many, recent);
    for (const term of terms) expect(rank(term).map((i) => i.id)).toEqual(rankCommands(many, term, recent).map((i) => i.id));
  });
});
