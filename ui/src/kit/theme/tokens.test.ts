import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { MANAGED_VARIABLES } from "./model";

// Every `var(--name)` in the page must name a variable someone defines: the theme, a kit sheet,
// the same sheet (a component's local variable), or a script that sets it on an element. A name
// nobody defines silently falls back (or loses the style), and a theme change never reaches it.
const src = fileURLToPath(new URL("../..", import.meta.url));

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return sources(path);
    return /\.(css|tsx?)$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) ? [path] : [];
  });
}

const declared = (text: string) => new Set([...text.matchAll(/(?:^|[\s{;("'])(--[a-zA-Z0-9-]+)\s*:/g)].map((m) => m[1]));
const scriptSet = (text: string) =>
  new Set([...text.matchAll(/setProperty\(\s*["'`](--[a-zA-Z0-9-]+)["'`]|["'](--[a-zA-Z0-9-]+)["']\s*(?:as string\s*)?\]?\s*:/g)].map((m) => m[1] ?? m[2]));
const used = (text: string) => [...text.matchAll(/var\(\s*(--[a-zA-Z0-9-]+)\s*[,)]/g)].map((m) => m[1]);

function undefinedVariables(files: ReadonlyArray<{ path: string; text: string }>, themeVariables: readonly string[]): string[] {
  const global = new Set(themeVariables);
  for (const f of files) {
    if (f.path.endsWith(".css") && f.path.startsWith("kit/")) declared(f.text).forEach((n) => global.add(n));
    if (!f.path.endsWith(".css")) scriptSet(f.text).forEach((n) => global.add(n));
  }
  const missing: string[] = [];
  for (const f of files) {
    const local = f.path.endsWith(".css") ? declared(f.text) : new Set<string>();
    for (const name of used(f.text)) if (!global.has(name) && !local.has(name)) missing.push(`${f.path}: ${name}`);
  }
  return [...new Set(missing)];
}

// A sheet that writes a colour of its own keeps it whatever theme is chosen. Colours live in the
// theme and in the kit's token sheet; a sheet mixes those. Black stays allowed: shadows, masks and
// the scrim under a dialog darken whatever is beneath them in any theme.
const TOKEN_SHEET = "kit/theme/tokens.css";
const isBlack = (literal: string) => /^#0{3}(?:0{3})?$/.test(literal) || /^rgba?\(\s*0[\s,]+0[\s,]+0\b/.test(literal);

function ownColours(files: ReadonlyArray<{ path: string; text: string }>): string[] {
  const found: string[] = [];
  for (const f of files) {
    if (!f.path.endsWith(".css") || f.path === TOKEN_SHEET) continue;
    const text = f.text.replace(/\/\*[\s\S]*?\*\//g, "").replace(/url\([^)]*\)/g, "");
    for (const m of text.matchAll(/#[0-9a-fA-F]{3,8}\b|rgba?\(\s*\d[^)]*\)/g)) if (!isBlack(m[0])) found.push(`${f.path}: ${m[0]}`);
  }
  return found;
}

// What the kit's popover primitive sets on the content it places: the room left beside its trigger.
const PRIMITIVE_VARIABLES = ["--radix-popover-content-available-height"];

describe("style variables", () => {
  it("every var() in the page names the theme's, a kit sheet's or its own sheet's variable", () => {
    const files = sources(src).map((path) => ({ path: relative(src, path), text: readFileSync(path, "utf8") }));
    expect(undefinedVariables(files, [...MANAGED_VARIABLES, ...PRIMITIVE_VARIABLES])).toEqual([]);
  });

  it("catches an undefined name whether or not a fallback is written", () => {
    const files = [
      { path: "kit/theme/tokens.css", text: ":root { --font-mono: monospace; }" },
      { path: "features/a/a.css", text: ".a { --local: 1; border: 1px solid var(--tv-border, #333); color: var(--foreground); zoom: var(--local); }" },
      { path: "features/a/A.tsx", text: 'el.style.setProperty("--set-by-script", "1"); const s = { fill: "var(--tv-bg)" };' },
      { path: "features/b/b.css", text: ".b { font: var(--font-mono); zoom: var(--set-by-script); width: var(--local); }" },
    ];
    expect(undefinedVariables(files, ["--foreground"])).toEqual(["features/a/a.css: --tv-border", "features/a/A.tsx: --tv-bg", "features/b/b.css: --local"]);
  });

  it("no sheet paints with a colour of its own outside the token sheet", () => {
    const files = sources(src).map((path) => ({ path: relative(src, path), text: readFileSync(path, "utf8") }));
    expect(ownColours(files)).toEqual([]);
  });

  it("catches hex and rgb colours, fallbacks included, and lets black, comments and tokens pass", () => {
    const files = [
      { path: TOKEN_SHEET, text: ":root { --success: #34d399; }" },
      {
        path: "features/a/a.css",
        text: "/* was #fff */ .a { color: #e8e6f0; border: 1px solid var(--border, rgba(255, 255, 255, 0.1)); box-shadow: 0 2px 4px rgba(0, 0, 0, 0.4); mask: linear-gradient(#000, transparent); background: rgb(var(--c) / 0.2); }",
      },
      { path: "features/a/A.tsx", text: 'const s = { color: "#fff" };' },
    ];
    expect(ownColours(files)).toEqual(["features/a/a.css: #e8e6f0", "features/a/a.css: rgba(255, 255, 255, 0.1)"]);
  });
});
