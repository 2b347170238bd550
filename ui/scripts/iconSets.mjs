// Reading the installed Iconify sets, shared by the generator and its staleness test.
import { readFileSync } from "node:fs";
import { join } from "node:path";

const sets = new Map();
function setOf(ui, prefix) {
  if (!sets.has(prefix)) sets.set(prefix, JSON.parse(readFileSync(join(ui, "node_modules/@iconify-json", prefix, "icons.json"), "utf8")));
  return sets.get(prefix);
}

// "lobe:<icon>": one of the brand marks that come as plain SVG files, monochrome, in the
// current colour. The file's root attributes that draw (fill, fill rule) move to a group.
function lobeIcon(ui, name) {
  const text = readFileSync(join(ui, "node_modules/@lobehub/icons-static-svg/icons", `${name}.svg`), "utf8");
  const root = /^<svg([^>]*)>([\s\S]*)<\/svg>\s*$/.exec(text.trim());
  if (!root) throw new Error(`icons: lobe:${name} is not a single SVG element`);
  const attr = (key) => new RegExp(`\\s${key}="([^"]*)"`).exec(root[1])?.[1];
  const box = (attr("viewBox") ?? "").split(/\s+/).map(Number);
  if (box.length !== 4 || box[0] !== 0 || box[1] !== 0) throw new Error(`icons: lobe:${name} has no plain viewBox`);
  const inner = root[2].replace(/<title>[^<]*<\/title>/g, "");
  const paint = [`fill="${attr("fill") ?? "currentColor"}"`, attr("fill-rule") && `fill-rule="${attr("fill-rule")}"`].filter(Boolean).join(" ");
  return { body: `<g ${paint}>${inner}</g>`, width: box[2], height: box[3] };
}

// The body and size of "<set>:<icon>", following aliases (an alias may also flip or rotate,
// which the page never needs: such an alias is refused rather than drawn wrong).
export function iconDataOf(ui, source) {
  const [prefix, name] = source.split(":");
  if (prefix === "lobe") return lobeIcon(ui, name);
  const set = setOf(ui, prefix);
  let at = name;
  for (let hops = 0; hops < 8; hops++) {
    const icon = set.icons[at];
    if (icon) return { body: icon.body, width: icon.width ?? set.width ?? 16, height: icon.height ?? set.height ?? 16 };
    const alias = set.aliases?.[at];
    if (!alias) break;
    if (Object.keys(alias).some((key) => key !== "parent")) throw new Error(`icons: ${source} is a transformed alias`);
    at = alias.parent;
  }
  throw new Error(`icons: ${source} is not in the ${prefix} set`);
}

// The [name, source] pairs of iconNames.ts.
export function readSources(text) {
  return [...text.matchAll(/^\s+"?([a-z0-9-]+)"?: "([a-z0-9-]+:[a-z0-9-]+)",$/gm)].map((m) => [m[1], m[2]]);
}
