// How the page scripts name an element: a CSS selector and an XPath. Each function is
// self-contained (no imports, no outer names) because its own text is also what runs inside
// the previewed page.

export function selectorOf(el: Element): string {
  const esc = (s: string) => (typeof CSS !== "undefined" && CSS.escape ? CSS.escape(s) : s.replace(/[^\w-]/g, (c) => `\\${c}`));
  if (el.id) return `#${esc(el.id)}`;
  const parts: string[] = [];
  let node: Element | null = el;
  for (let level = 0; node && level < 5; level++) {
    if (level > 0 && node.id) {
      parts.unshift(`#${esc(node.id)}`);
      break;
    }
    const tag = node.tagName.toLowerCase();
    const classes = Array.from(node.classList)
      .filter((c) => !c.startsWith("torvanel-") && !/^\d/.test(c))
      .slice(0, 3);
    let part = tag;
    if (classes.length) part += classes.map((c) => `.${esc(c)}`).join("");
    else if (node.parentElement) {
      const same = Array.from(node.parentElement.children).filter((c) => c.tagName === node!.tagName);
      if (same.length > 1) part += `:nth-of-type(${same.indexOf(node) + 1})`;
    }
    parts.unshift(part);
    node = node.parentElement;
  }
  return parts.join(" > ");
}

export function xpathOf(el: Element): string {
  if (el.id) return `//*[@id="${el.id}"]`;
  const steps: string[] = [];
  for (let node: Element | null = el; node; node = node.parentElement) {
    const tag = node.tagName.toLowerCase();
    const parent: Element | null = node.parentElement;
    const same = parent ? Array.from(parent.children).filter((c) => c.tagName === node!.tagName) : [node];
    steps.unshift(same.length > 1 ? `${tag}[${same.indexOf(node) + 1}]` : tag);
  }
  return `/${steps.join("/")}`;
}

// The page framework's component that rendered this element, read from the fiber links it
// attaches to its nodes. Invisible from an isolated script world, so native views get none.
export function componentOf(el: Element): string {
  const key = Object.keys(el).find((k) => k.startsWith("__reactFiber$") || k.startsWith("__reactInternalInstance$"));
  type Fiber = { type?: unknown; return?: Fiber | null };
  let fiber: Fiber | null | undefined = key ? ((el as unknown as Record<string, Fiber>)[key]?.return ?? null) : null;
  for (let level = 0; fiber && level < 15; level++, fiber = fiber.return) {
    const type = fiber.type;
    if (typeof type === "string") return "";
    if (typeof type === "function") {
      const named = type as { displayName?: string; name?: string };
      const name = named.displayName || named.name || "";
      if (name && name !== "Anonymous" && !name.startsWith("ForwardRef")) return name;
    }
  }
  return "";
}

// A short human name: the tag, its id and up to three classes.
export function labelOf(el: Element): string {
  let label = el.tagName.toLowerCase();
  if (el.id && !el.id.startsWith("__torvanel")) label += `#${el.id}`;
  const classes = typeof el.className === "string" ? el.className.split(/\s+/).filter(Boolean) : [];
  for (const c of classes.slice(0, 3)) label += `.${c}`;
  return label.length > 48 ? `${label.slice(0, 45)}...` : label;
}

// The computed values of the given properties, leaving out the ones that say nothing.
export function stylesOf(el: Element, props: string[]): Record<string, string> {
  const out: Record<string, string> = {};
  const cs = getComputedStyle(el);
  for (const p of props) {
    const v = cs.getPropertyValue(p).trim();
    if (v && v !== "none" && v !== "normal" && v !== "0px" && v !== "auto") out[p] = v;
  }
  return out;
}
