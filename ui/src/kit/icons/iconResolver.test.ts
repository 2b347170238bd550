import catppuccin from "@iconify-json/catppuccin/icons.json";
import material from "@iconify-json/material-icon-theme/icons.json";
import { describe, expect, test, vi } from "vitest";

import { createIconResolver, type IconifySet } from "./createIconResolver";
import { fileIconUrl, folderCustomIconUrl } from "./iconResolver";

const sets = { catppuccin: catppuccin as IconifySet, material: material as IconifySet };
const svg = (url: string | undefined) => decodeURIComponent(String(url).replace("data:image/svg+xml;utf8,", ""));
const materialSvg = (name: string) => {
  const icon = (material as IconifySet).icons[name]!;
  const width = icon.width ?? (material as IconifySet).width ?? 16;
  const height = icon.height ?? (material as IconifySet).height ?? 16;
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${width} ${height}">${icon.body}</svg>`;
};

describe("file icons", () => {
  test.each([
    ["Cargo.toml", "rust"],
    ["main.rs", "rust"],
    ["component.test.tsx", "test-ts"],
    ["component.tsx", "react-ts"],
    ["LICENSE2", "document"],
    ["x.", "document"],
    ["README.md", "readme"],
    ["index.d.ts", "typescript-def"],
    ["script.kts", "kotlin"],
  ])("%s → %s", (name, icon) => {
    expect(svg(fileIconUrl(name))).toBe(materialSvg(icon));
  });
});

test.each([
  ["data.json", "json", "0 -960 960 960"],
  ["settings.jsonc", "json", "0 -960 960 960"],
])("%s draws the %s icon in the box its body sits in (%s)", (name, icon, box) => {
  const drawn = svg(fileIconUrl(name));
  expect(drawn).toContain(`viewBox="${box}"`);
  expect(drawn).toContain((material as IconifySet).icons[icon]!.body);
});

describe("folder icons", () => {
  test("src is the program's blue folder with the code badge, open and closed apart", () => {
    const closed = svg(folderCustomIconUrl("src", false));
    const open = svg(folderCustomIconUrl("SRC", true));
    for (const drawn of [closed, open]) {
      expect(drawn).toContain('viewBox="0 0 24 24"');
      expect(drawn).toContain('fill="#60a5fa"');
      expect(drawn).toContain('transform="translate(14,14) scale(0.333)"');
      expect(drawn).toContain('stroke="rgba(255,255,255,0.95)"');
    }
    expect(open).not.toBe(closed);
  });

  test("node_modules is grey without a badge; .devcontainer comes from the sets; notes has none", () => {
    const node = svg(folderCustomIconUrl("node_modules", false));
    expect(node).toContain('fill="#6b7280"');
    expect(node).not.toContain("translate(14,14)");
    const body = (catppuccin as IconifySet).icons["folder-devcontainer-open"]!.body;
    expect(svg(folderCustomIconUrl(".devcontainer", true))).toBe(`<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">${body}</svg>`);
    expect(folderCustomIconUrl("notes", false)).toBeUndefined();
  });
});

test("a name asked for twice is built once", () => {
  const resolver = createIconResolver(sets);
  const encode = vi.spyOn(globalThis, "encodeURIComponent");
  const first = [resolver.fileIconUrl("main.rs"), resolver.folderCustomIconUrl("src", true), resolver.folderCustomIconUrl(".devcontainer", false)];
  const built = encode.mock.calls.length;
  const again = [resolver.fileIconUrl("lib.rs"), resolver.folderCustomIconUrl("src", true), resolver.folderCustomIconUrl(".devcontainer", false)];
  expect(again).toEqual(first);
  expect(built).toBe(3);
  expect(encode.mock.calls.length).toBe(built);
  encode.mockRestore();
});
