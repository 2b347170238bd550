import { describe, expect, test } from "vitest";

import { brandOf, entryAction, isNewer, listedEntries, parseEnv, shownEntries, slugOf, type RegistryEntry } from "./rules";

describe("custom agents", () => {
  test.each([
    ["", "Meta Agent!", "meta-agent-"],
    ["  own-id ", "Meta Agent!", "own-id"],
    ["", "  Grok  CLI  ", "grok-cli"],
    ["", "snake_case-ok9", "snake_case-ok9"],
  ])("slug %j with name %j is %j", (slug, name, id) => expect(slugOf(slug, name)).toBe(id));

  test("environment lines: no '=' or a blank name dropped, names and values trimmed, inner spaces kept, later wins", () => {
    expect(parseEnv("  API_KEY = abc def  \nnoequals\n=value\n   = also\n\nMODE=a\nMODE= b ")).toEqual({ API_KEY: "abc def", MODE: "b" });
  });

  test.each([
    ["1.10", "1.9", true],
    ["1.2", "1.2.0", false],
    ["1.2.0", "1.2", false],
    ["2.0.0-beta", "1.9.9", true],
    ["1.9", "1.10", false],
    ["1.0", null, true],
    [null, "1.0", false],
  ])("registry %j newer than installed %j: %s", (registry, installed, newer) => expect(isNewer(registry, installed)).toBe(newer));
});

describe("the registry list", () => {
  const e = (id: string, o: Partial<RegistryEntry> = {}): RegistryEntry => ({
    id,
    name: id[0].toUpperCase() + id.slice(1),
    readiness: "ready",
    kind: "npx",
    ...o,
  });
  const catalog = [
    e("zeta"),
    e("alpha", { readiness: "needs-node" }),
    e("mid"),
    e("gamma"),
    e("beta", { readiness: "no-build" }),
    e("delta"),
    e("eps"),
    e("installed"),
  ];

  test("detected first, then ready, then the rest, each by name; installed ones left out; folded shows five", () => {
    const listed = listedEntries(catalog, [{ id: "x", catalogId: "Installed" }], [{ catalogId: "zeta" }], "");
    expect(listed.map((x) => x.id)).toEqual(["zeta", "delta", "eps", "gamma", "mid", "alpha", "beta"]);
    expect(shownEntries(listed, true, "").map((x) => x.id)).toEqual(["zeta", "delta", "eps", "gamma", "mid"]);
    expect(shownEntries(listed, true, "a")).toHaveLength(7);
    expect(listedEntries(catalog, [], [], "ALP").map((x) => x.id)).toEqual(["alpha"]);
  });

  test.each([
    [e("n", { readiness: "needs-node" }), false, { label: "Install", disabled: true, reason: "Needs Node.js" }],
    [e("n", { readiness: "needs-node" }), true, { label: "Add", disabled: false, reason: null }],
    [
      e("b", { kind: "binary", checksummed: false }),
      false,
      { label: "Install", disabled: true, reason: "B's download has no checksum in the registry", note: "download · unverified" },
    ],
    [e("b", { kind: "binary", checksummed: true }), false, { label: "Install", disabled: false, note: "download · verified" }],
    [e("u", { kind: "uvx" }), false, { label: "Install", disabled: false, note: "uvx" }],
  ])("%j detected %s offers %j", (entry, detected, action) => expect(entryAction(entry, detected)).toMatchObject(action));

  test.each([
    ["Claude Code", "claude-acp", "claude"],
    ["ChatGPT", "x", "codex"],
    ["Spinner", "spin", "pi"],
    ["Gemini", "gemini-cli", null],
  ])("%s (%s) is drawn as %j", (name, id, brand) => expect(brandOf(name, id)).toBe(brand));
});
