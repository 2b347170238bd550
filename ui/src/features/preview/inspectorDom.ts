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
