// What the page tools hand the composer: a picked element or a page selection as a Markdown
// attachment. Nothing here sends anything; the composer shows it and the user decides.
import { MAX_TARGETS, type ElementInfo, type SelectionTarget } from "./pageMessages";

export interface TextAttachment {
  id: string;
  name: string;
  kind: "text";
  mediaType: "text/markdown";
  size: number;
  text: string;
}

const suffix = () => Math.random().toString(36).slice(2, 6).padEnd(4, "0");
const attachment = (id: string, name: string, text: string): TextAttachment => ({
  id,
  name,
  kind: "text",
  mediaType: "text/markdown",
  size: text.length,
  text,
});
const r = Math.round;

export function elementText(url: string, e: ElementInfo): string {
  const lines = ["## Selected Page Element", `- URL: ${url}`];
  if (e.componentName) lines.push(`- Component: ${e.componentName}`);
  if (e.sourceFile) lines.push(`- Source File: ${e.sourceFile}`);
  lines.push(`- Tag: <${e.tag}>`);
  if (e.selector) lines.push(`- CSS Selector: \`${e.selector}\``);
  if (e.xpath) lines.push(`- XPath: \`${e.xpath}\``);
  if (e.textContent) lines.push(`- Text: ${JSON.stringify(e.textContent.slice(0, 300))}`);
  const b = e.rect;
  lines.push(`- Bounding Box: ${r(b.width)}x${r(b.height)} at (${r(b.x)}, ${r(b.y)})`);
  const styles = Object.entries(e.computedStyles);
  if (styles.length) lines.push("", "### Computed Styles", ...styles.map(([k, v]) => `- ${k}: ${v}`));
  if (e.outerHTML) lines.push("", "### HTML Snippet", "```html", e.outerHTML.slice(0, 2000), "```");
  return lines.join("\n");
}

export function elementAttachment(url: string, e: ElementInfo, now = Date.now()): TextAttachment {
  const name = `<${e.tag}>${e.componentName ? ` (${e.componentName})` : e.selector ? ` ${e.selector}` : ""}`.slice(0, 64);
  return attachment(`browser-el-${now}-${suffix()}`, name, elementText(url, e));
}

const quoted = (text: string) => JSON.stringify(text.length > 240 ? `${text.slice(0, 237)}...` : text);

export function selectionText(url: string, targets: SelectionTarget[], captured: Date): string {
  const used = targets.slice(0, MAX_TARGETS);
  const lines = ["## Page selection", "", `- URL: ${url || "(unknown)"}`, `- Targets: ${used.length}`, `- Captured: ${captured.toISOString()}`];
  used.forEach((t, i) => {
    const size = `${t.width} × ${t.height}`;
    const box = `- Box: ${size} at (${t.x}, ${t.y})`;
    lines.push("", `### ${i + 1}. ${t.kind === "element" ? `\`${t.label}\`` : "Region"} (${size})`);
    if (t.kind === "region") {
      lines.push(box);
      if (t.elements.length)
        lines.push(
          "- Elements in region (largest first):",
          ...t.elements.map((e) => `  - \`${e.selector}\` ${e.label} (${e.width} × ${e.height})${e.text ? ` — ${JSON.stringify(e.text)}` : ""}`),
        );
      return;
    }
    lines.push(`- Selector: \`${t.selector}\``, `- XPath: \`${t.xpath}\``);
    if (t.componentName) lines.push(`- Component: ${t.componentName}`);
    lines.push(box);
    if (t.text) lines.push(`- Text: ${quoted(t.text)}`);
    const styles = Object.entries(t.styles).slice(0, 14);
    if (styles.length) lines.push("- Styles:", ...styles.map(([k, v]) => `  - ${k}: ${v}`));
    if (t.html) lines.push(`- HTML: \`${t.html.replace(/\s+/g, " ").trim().slice(0, 400)}\``);
  });
  return lines.join("\n");
}

export function selectionAttachment(url: string, targets: SelectionTarget[], now = new Date()): TextAttachment {
  const n = Math.min(targets.length, MAX_TARGETS);
  return attachment(`page-selection-${now.getTime()}-${suffix()}`, n === 1 ? "page-selection.md" : `page-selection-${n}.md`, selectionText(url, targets, now));
}
