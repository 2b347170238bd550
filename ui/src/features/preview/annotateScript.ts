// The page-selection script placed into a previewed page beside the inspector: while the pane
// turns it on, the user points at elements or drags regions (Shift adds, at most eight), and
// Escape or Enter hands them to the pane. Its own nodes carry a marker so they are never picked
// or counted, and every step is wrapped so a failure never breaks the page.

type Post = (m: unknown, parentOnly?: boolean) => void;

export const SELECTION_STYLES = [
  "display",
  "position",
  "width",
  "height",
  "padding",
  "margin",
  "background-color",
  "color",
  "font-family",
  "font-size",
  "font-weight",
  "line-height",
  "letter-spacing",
  "text-align",
  "border",
  "border-radius",
  "box-shadow",
  "opacity",
  "gap",
  "flex-direction",
  "align-items",
  "justify-content",
  "grid-template-columns",
];

export function installAnnotate(
  makePost: () => Post,
  fromParent: (e: MessageEvent) => string | null,
  selector: (el: Element) => string,
  xpath: (el: Element) => string,
  component: (el: Element) => string,
  label: (el: Element) => string,
  styles: (el: Element, props: string[]) => Record<string, string>,
  styleNames: string[],
): void {
  const w = window as unknown as Record<string, unknown>;
  if (w.__torvanel_annotate) return;
  w.__torvanel_annotate = true;
  const post = makePost();
  const ACCENT = "#7c5cff";
  const FONT = "ui-monospace, SFMono-Regular, Menlo, Consolas, monospace";
  const MARK = "data-torvanel-annotate";
  const MAX_TARGETS = 8;

  type Box = { x: number; y: number; width: number; height: number };
  // Regions are kept in document coordinates so they stay on the page when it scrolls.
  type Target = { kind: "element"; node: Element } | { kind: "region"; box: Box };
  let active = false;
  let targets: Target[] = [];
  let press: { x: number; y: number; shift: boolean; drag: boolean } | null = null;
  let layer: HTMLElement | null = null;
  let marks: HTMLElement, hoverBox: HTMLElement, hoverChip: HTMLElement, dragBox: HTMLElement, hint: HTMLElement;

  const make = (parent: HTMLElement, css: string, tag = "div") => {
    const n = document.createElement(tag);
    n.setAttribute(MARK, "");
    n.style.cssText = css;
    parent.appendChild(n);
    return n;
  };
  const ours = (n: unknown) => n instanceof Element && !!n.closest(`[${MARK}]`);
  const ensureLayer = () => {
    if (layer && layer.isConnected) return;
    layer = document.createElement("div");
    layer.id = "torvanel-annotate-layer";
    layer.setAttribute(MARK, "");
    layer.style.cssText = `position:fixed;inset:0;z-index:2147483647;pointer-events:none;font:12px ${FONT};color:#fff`;
    document.documentElement.appendChild(layer);
    marks = make(layer, "");
    hoverBox = make(layer, `position:fixed;display:none;border:2px solid ${ACCENT};background:${ACCENT}14;box-sizing:border-box`);
    hoverChip = make(layer, `position:fixed;display:none;background:${ACCENT};padding:2px 6px;border-radius:4px;white-space:nowrap`);
    dragBox = make(layer, `position:fixed;display:none;border:2px dashed ${ACCENT};background:${ACCENT}1f;box-sizing:border-box`);
    hint = make(
      layer,
      `position:fixed;left:50%;bottom:16px;transform:translateX(-50%);background:#18181b;border:1px solid ${ACCENT};padding:6px 10px;border-radius:8px;display:flex;gap:8px;align-items:center`,
    );
  };
  const setBox = (n: HTMLElement, b: Box) =>
    Object.assign(n.style, { display: "block", left: `${b.x}px`, top: `${b.y}px`, width: `${b.width}px`, height: `${b.height}px` });
  const viewBox = (t: Target): Box => {
    if (t.kind === "region") return { ...t.box, x: t.box.x - window.scrollX, y: t.box.y - window.scrollY };
    const r = t.node.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  };

  const paint = () => {
    if (!active || !layer) return;
    marks.textContent = "";
    targets.forEach((t, i) => {
      const b = viewBox(t);
      setBox(make(marks, `position:fixed;border:2px solid ${ACCENT};box-sizing:border-box${t.kind === "region" ? ";border-style:dashed" : ""}`), b);
      const badge = make(
        marks,
        `position:fixed;left:${b.x - 9}px;top:${b.y - 9}px;width:18px;height:18px;border-radius:9px;background:${ACCENT};border:0;color:#fff;font:11px ${FONT};cursor:pointer;pointer-events:auto;padding:0`,
        "button",
      );
      badge.textContent = String(i + 1);
      badge.title = "Remove this selection";
      badge.setAttribute("data-torvanel-badge", String(i + 1));
      badge.addEventListener("click", (e) => {
        e.preventDefault();
        e.stopPropagation();
        targets.splice(i, 1);
        paint();
      });
    });
    hint.textContent = "";
    make(hint, "", "span").textContent = `Point at an element, or drag a region · Shift-click to add · ${targets.length ? "Esc to finish" : "Esc to exit"}`;
    make(hint, `background:${ACCENT};padding:1px 6px;border-radius:10px`, "span").textContent = `${targets.length} selected`;
  };

  const elementAt = (x: number, y: number): Element | null => {
    const el = document.elementFromPoint(x, y);
    return !el || ours(el) || el === document.documentElement || el === document.body ? null : el;
  };
  const hover = (el: Element | null) => {
    if (!el) {
      hoverBox.style.display = "none";
      hoverChip.style.display = "none";
      return;
    }
    const r = el.getBoundingClientRect();
    setBox(hoverBox, { x: r.x, y: r.y, width: r.width, height: r.height });
    hoverChip.textContent = `${label(el)} ${Math.round(r.width)}×${Math.round(r.height)}`;
    // Above the element while that stays inside the window, else just inside its top.
    const top = r.top >= 22 ? r.top - 22 : Math.max(0, r.top) + 2;
    Object.assign(hoverChip.style, { display: "block", left: `${Math.max(0, r.left)}px`, top: `${top}px` });
  };

  const pick = (el: Element, shift: boolean) => {
    const at = targets.findIndex((t) => t.kind === "element" && t.node === el);
    if (at >= 0) {
      if (shift) targets.splice(at, 1);
    } else if (!shift) targets = [{ kind: "element", node: el }];
    else if (targets.length < MAX_TARGETS) targets.push({ kind: "element", node: el });
  };
  const addRegion = (box: Box, shift: boolean) => {
    const t: Target = { kind: "region", box: { ...box, x: box.x + window.scrollX, y: box.y + window.scrollY } };
    if (!shift) targets = [t];
    else if (targets.length < MAX_TARGETS) targets.push(t);
  };

  const round = (b: Box) => ({ x: Math.round(b.x), y: Math.round(b.y), width: Math.round(b.width), height: Math.round(b.height) });
  const visibleText = (el: Element) => ((el as HTMLElement).innerText ?? el.textContent ?? "").replace(/\s+/g, " ").trim();
  const regionElements = (box: Box) => {
    const found: { el: Element; area: number; r: DOMRect }[] = [];
    const all = Array.from(document.body?.querySelectorAll("*") ?? [])
      .filter((n) => !ours(n))
      .slice(0, 4000);
    for (const el of all) {
      const r = el.getBoundingClientRect();
      if (r.width < 8 || r.height < 8) continue;
      const dx = Math.min(r.right, box.x + box.width) - Math.max(r.left, box.x);
      const dy = Math.min(r.bottom, box.y + box.height) - Math.max(r.top, box.y);
      if (dx > 0 && dy > 0) found.push({ el, area: dx * dy, r });
    }
    found.sort((a, b) => b.area - a.area);
    return found.slice(0, 6).map(({ el, r }) => ({
      label: label(el),
      selector: selector(el),
      text: visibleText(el).slice(0, 120),
      width: Math.round(r.width),
      height: Math.round(r.height),
    }));
  };
  const describe = (t: Target) => {
    const b = viewBox(t);
    if (t.kind === "region") return { kind: "region", ...round(b), elements: regionElements(b) };
    const el = t.node;
    return {
      kind: "element",
      label: label(el),
      tag: el.tagName.toLowerCase(),
      selector: selector(el),
      xpath: xpath(el),
      componentName: component(el),
      text: visibleText(el).slice(0, 200),
      html: el.outerHTML.slice(0, 600),
      ...round(b),
      styles: styles(el, styleNames),
    };
  };

  const onDown = (e: MouseEvent) => {
    if (e.button !== 0 || ours(e.target)) return;
    e.preventDefault();
    e.stopPropagation();
    press = { x: e.clientX, y: e.clientY, shift: e.shiftKey, drag: false };
  };
  const onMove = (e: MouseEvent) => {
    try {
      if (!press) return hover(elementAt(e.clientX, e.clientY));
      if (!press.drag && Math.hypot(e.clientX - press.x, e.clientY - press.y) > 5) {
        press.drag = true;
        hover(null);
      }
      if (press.drag)
        setBox(dragBox, {
          x: Math.min(press.x, e.clientX),
          y: Math.min(press.y, e.clientY),
          width: Math.abs(e.clientX - press.x),
          height: Math.abs(e.clientY - press.y),
        });
    } catch {
      /* never in the page's way */
    }
  };
  const onUp = (e: MouseEvent) => {
    if (!press) return;
    const p = press;
    press = null;
    e.preventDefault();
    e.stopPropagation();
    try {
      dragBox.style.display = "none";
      const width = Math.abs(e.clientX - p.x);
      const height = Math.abs(e.clientY - p.y);
      const shift = e.shiftKey || p.shift;
      if (p.drag && (width > 6 || height > 6)) addRegion({ x: Math.min(p.x, e.clientX), y: Math.min(p.y, e.clientY), width, height }, shift);
      else {
        const el = elementAt(e.clientX, e.clientY);
        if (el) pick(el, shift);
      }
      paint();
    } catch {
      /* never in the page's way */
    }
  };
  // The page's own click handlers (links, buttons) never see a pick.
  const onClick = (e: MouseEvent) => {
    if (ours(e.target)) return;
    e.preventDefault();
    e.stopPropagation();
  };
  const onKey = (e: KeyboardEvent) => {
    const swallow = () => (e.preventDefault(), e.stopPropagation());
    if (e.key === "Escape") {
      swallow();
      if (targets.length) finish();
      else cancel();
    } else if (e.key === "Enter") {
      swallow();
      finish();
    } else if (e.key === "Backspace" || e.key === "Delete") {
      swallow();
      targets.pop();
      paint();
    } else if (e.ctrlKey || e.metaKey || e.altKey) swallow();
  };

  const listeners: [string, EventListener][] = [
    ["mousedown", onDown as EventListener],
    ["mousemove", onMove as EventListener],
    ["mouseup", onUp as EventListener],
    ["click", onClick as EventListener],
    ["keydown", onKey as EventListener],
  ];
  const activate = () => {
    if (active) return;
    active = true;
    targets = [];
    press = null;
    try {
      ensureLayer();
      layer!.style.display = "";
      for (const [type, fn] of listeners) window.addEventListener(type, fn, true);
      window.addEventListener("scroll", paint, true);
      window.addEventListener("resize", paint);
      paint();
      window.focus();
    } catch {
      /* never in the page's way */
    }
  };
  const deactivate = () => {
    if (!active) return;
    active = false;
    press = null;
    for (const [type, fn] of listeners) window.removeEventListener(type, fn, true);
    window.removeEventListener("scroll", paint, true);
    window.removeEventListener("resize", paint);
    if (layer) layer.style.display = "none";
  };
  const cancel = () => {
    deactivate();
    post({ type: "annotation-cancel" });
  };
  // Elements the page removed meanwhile are dropped; regions always stay.
  function finish() {
    if (!active) return;
    let described: unknown[] = [];
    try {
      described = targets.filter((t) => t.kind === "region" || t.node.isConnected).map(describe);
    } catch {
      described = [];
    }
    deactivate();
    post(described.length ? { type: "annotation-finish", targets: described } : { type: "annotation-cancel" });
  }
  w.__torvanel_annotate_activate = activate;
  w.__torvanel_annotate_deactivate = deactivate;
  w.__torvanel_annotate_finish = finish;
  window.addEventListener("message", (e) => {
    const type = fromParent(e);
    if (type === "annotate-activate") activate();
    else if (type === "annotate-deactivate") deactivate();
    else if (type === "annotate-finish-request") finish();
  });
}
