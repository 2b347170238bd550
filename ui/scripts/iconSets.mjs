// Reading the installed Iconify sets, shared by the generator and its staleness test.
import { readFileSync } from "node:fs";
import { join } from "node:path";

const sets = new Map();
function setOf(ui, prefix) {
  if (!sets.has(prefix)) sets.set(prefix, JSON.parse(readFileSync(join(ui, "node_modules/@iconify-json", prefix, "icons.json"), "utf8")));
  return sets.get(prefix);
}

// The body and size of "<set>:<icon>", following aliases (an alias may also flip or rotate,
// which the page never needs: such an alias is refused rather than drawn wrong).
export function iconDataOf(ui, source) {
  const [prefix, name] = source.split(":");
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
