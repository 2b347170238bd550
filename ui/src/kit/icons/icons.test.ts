import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { iconDataOf, readSources } from "../../../scripts/iconSets.mjs";
import { ICON_DATA } from "./iconData";
import { ICON_SOURCES } from "./iconNames";

const ui = fileURLToPath(new URL("../../..", import.meta.url));

describe("bundled icons", () => {
  it("hold exactly the named icons, as the installed sets draw them", () => {
    // Stale after a change of the list or a set update: run `node scripts/icons.mjs`.
    expect(Object.keys(ICON_DATA).sort()).toEqual(Object.keys(ICON_SOURCES).sort());
    for (const [name, source] of Object.entries(ICON_SOURCES)) expect(ICON_DATA[name as keyof typeof ICON_DATA], name).toEqual(iconDataOf(ui, source));
  });

  it("the generator reads every name of the list", () => {
    const listed = readSources(readFileSync(join(ui, "src/kit/icons/iconNames.ts"), "utf8"));
    expect(Object.fromEntries(listed)).toEqual(ICON_SOURCES);
  });

  it("refuses a name the set lacks rather than drawing nothing", () => {
    expect(() => iconDataOf(ui, "lucide:no-such-icon")).toThrow("lucide:no-such-icon is not in the lucide set");
  });
});
