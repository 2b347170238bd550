// A picture of a previewed page, drawn by the page itself: its document cloned into an SVG
// foreign object of the document's scroll size, painted onto a canvas, and read back as PNG.
// Both functions run inside the page (their own texts are what the page script carries), so
// neither may use anything from outside its body.

export interface CaptureArea {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The part of a page of `width` × `height` document pixels that a capture takes: the region
// asked for, cut to the page and rounded to whole pixels, or the whole page when none was
// asked for; null when the region has no shape or lies outside the page.
export function captureArea(region: unknown, width: number, height: number): CaptureArea | null {
  const whole = { x: 0, y: 0, width: Math.max(1, Math.ceil(width)), height: Math.max(1, Math.ceil(height)) };
  if (region === null || region === undefined) return whole;
  if (typeof region !== "object") return null;
  const r = region as Record<string, unknown>;
  const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : Number.NaN);
  const [x, y, w, h] = [n(r.x), n(r.y), n(r.width), n(r.height)];
  if ([x, y, w, h].some(Number.isNaN) || w <= 0 || h <= 0) return null;
  const left = Math.max(0, Math.floor(x));
  const top = Math.max(0, Math.floor(y));
  const right = Math.min(whole.width, Math.ceil(x + w));
  const bottom = Math.min(whole.height, Math.ceil(y + h));
  if (right <= left || bottom <= top) return null;
  return { x: left, y: top, width: right - left, height: bottom - top };
}

// A region the user drew over the pane, as fractions of the page's visible viewport, in the
// page's document pixels: the pane sees only the frame's box (a frame of another origin keeps
// its scroll and its pixel size to itself), the page knows both. Null unless all four parts
// are finite fractions of some size.
export function viewRegion(view: unknown, scrollX: number, scrollY: number, viewWidth: number, viewHeight: number): CaptureArea | null {
  if (!view || typeof view !== "object") return null;
  const v = view as Record<string, unknown>;
  const f = (n: unknown) => (typeof n === "number" && Number.isFinite(n) ? n : Number.NaN);
  const [x, y, w, h] = [f(v.x), f(v.y), f(v.width), f(v.height)];
  if ([x, y, w, h].some(Number.isNaN) || w <= 0 || h <= 0) return null;
  return { x: scrollX + x * viewWidth, y: scrollY + y * viewHeight, width: w * viewWidth, height: h * viewHeight };
}

export function capturePage(
  region: unknown,
  area: (region: unknown, width: number, height: number) => CaptureArea | null,
  done: (dataUrl: string) => void,
  failed: (error: unknown) => void,
): void {
  try {
    const root = document.documentElement;
    const width = Math.max(root.scrollWidth, root.clientWidth, 1);
    const height = Math.max(root.scrollHeight, root.clientHeight, 1);
    const part = area(region, width, height);
    if (!part) return failed(new Error("the region lies outside the page"));
    const clone = root.cloneNode(true) as Element;
    // An SVG image loads nothing from outside, so the page's linked stylesheets would be lost.
    // A sheet the page may read comes along as the text of its rules; when one is another
    // origin's (the copy of a dev server's page reads its sheets from the server), every
    // element carries its computed style instead.
    const rulesOf = (sheet: CSSStyleSheet | null, depth: number): string | null => {
      if (!sheet || depth > 4) return "";
      let rules: CSSRuleList;
      try {
        rules = sheet.cssRules;
      } catch {
        return null;
      }
      let text = "";
      for (const rule of Array.from(rules)) {
        if (rule instanceof CSSImportRule) {
          const inner = rulesOf(rule.styleSheet, depth + 1);
          if (inner === null) return null;
          text += inner;
        } else text += `${rule.cssText}\n`;
      }
      return text;
    };
    let unreadable = false;
    // Both lists are taken before any copy is changed, so they pair element for element.
    const originals = [root, ...Array.from(root.querySelectorAll("*"))];
    const copies = [clone, ...Array.from(clone.querySelectorAll("*"))];
    const links = Array.from(root.querySelectorAll("link"));
    const copiedLinks = Array.from(clone.querySelectorAll("link"));
    links.forEach((link, i) => {
      const copy = copiedLinks[i];
      if (!copy || !/(^|\s)stylesheet(\s|$)/i.test(link.rel)) return;
      const text = rulesOf(link.sheet as CSSStyleSheet | null, 0);
      if (text === null) {
        unreadable = true;
        copy.remove();
        return;
      }
      const style = document.createElement("style");
      style.textContent = text;
      copy.replaceWith(style);
    });
    if (unreadable) {
      originals.forEach((el, i) => {
        const copy = copies[i] as HTMLElement | undefined;
        if (!copy?.style || el.namespaceURI !== "http://www.w3.org/1999/xhtml") return;
        const computed = getComputedStyle(el);
        let text = "";
        for (let k = 0; k < computed.length; k++) {
          const name = computed[k];
          text += `${name}:${computed.getPropertyValue(name)};`;
        }
        copy.setAttribute("style", text);
      });
    }
    // Scripts never run in a picture, and the tools' own marks are not part of the page.
    for (const n of Array.from(clone.querySelectorAll("script, [data-torvanel-annotate], [data-torvanel-inspect]"))) n.remove();
    const page = new XMLSerializer().serializeToString(clone);
    const svg =
      `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}">` +
      `<foreignObject x="0" y="0" width="100%" height="100%">` +
      `<div xmlns="http://www.w3.org/1999/xhtml" style="margin:0;padding:0;box-sizing:border-box;width:${width}px;height:${height}px">${page}</div>` +
      `</foreignObject></svg>`;
    const img = new Image();
    img.onload = () => {
      try {
        const canvas = document.createElement("canvas");
        canvas.width = part.width;
        canvas.height = part.height;
        const ctx = canvas.getContext("2d");
        if (!ctx) throw new Error("no canvas to draw on");
        ctx.drawImage(img, part.x, part.y, part.width, part.height, 0, 0, part.width, part.height);
        done(canvas.toDataURL("image/png"));
      } catch (e) {
        failed(e);
      }
    };
    img.onerror = () => failed(new Error("the page could not be drawn"));
    img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
  } catch (e) {
    failed(e);
  }
}
