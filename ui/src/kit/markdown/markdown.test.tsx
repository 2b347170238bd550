// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

const opened: string[] = [];
const files: string[] = [];
vi.mock("../../platform/host/plugins/opener", () => ({ openUrl: (url: string) => (opened.push(url), Promise.resolve()) }));
vi.mock("../../platform/native", () => ({ native: { stat: vi.fn(() => Promise.reject(new Error("no such file"))) } }));

import { KitActionsProvider, type KitActions } from "../actions/KitActions";
import { linkTarget } from "./safeLinks";
import { SafeMarkdown } from "./SafeMarkdown";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  opened.length = 0;
  files.length = 0;
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

// The product's actions as the app provides them: files open where `files` sees them, and
// "run in terminal" answers as the test's paste says.
let paste: KitActions["pasteIntoTerminal"] = () => ({ ok: false, reason: null });
const actions: KitActions = {
  openFileLink: (path) => void files.push(path),
  resolveFilePath: (path) => path,
  pasteIntoTerminal: (text) => paste(text),
};

async function render(text: string, streaming = false) {
  await act(async () =>
    root.render(
      <KitActionsProvider actions={actions}>
        <SafeMarkdown text={text} streaming={streaming} />
      </KitActionsProvider>,
    ),
  );
  await act(async () => new Promise((r) => setTimeout(r, 0)));
}

const HOSTILE = [
  "<script>window.__probe = 1</script>",
  "",
  'Hi <img src=x onerror="window.__probe = 2"> there <iframe src="https://example.com"></iframe>',
  "",
  "[js](javascript:window.__probe=3) [data](data:text/html,<b>x</b>) [web](https://example.com/a) [file](src/app.ts)",
  "",
  "![pixel](https://tracker.example/p.png)",
].join("\n");

describe("safe Markdown", () => {
  test("HTML shows as text and creates no element; no link has a target to follow", async () => {
    await render(HOSTILE);
    for (const tag of ["script", "img", "iframe", "object", "embed", "style"]) expect(host.querySelector(tag)).toBeNull();
    expect(host.textContent).toContain("<script>window.__probe = 1</script>");
    expect(host.textContent).toContain('<img src=x onerror="window.__probe = 2">');
    expect(host.querySelectorAll("[href], [src], [onerror], [onclick]")).toHaveLength(0);
    const links = [...host.querySelectorAll("a")];
    expect(links.map((a) => a.getAttribute("data-target"))).toEqual(["none", "none", "external", "file", "external"]);
  });

  test("only http, https and mailto reach the opener; workspace paths open in the editor", async () => {
    await render(HOSTILE);
    for (const a of host.querySelectorAll("a")) await act(async () => (a as HTMLElement).click());
    expect(opened).toEqual(["https://example.com/a", "https://tracker.example/p.png"]);
    expect(files).toEqual(["src/app.ts"]);
  });

  test("in a chat reply an outside address needs Ctrl or Cmd; a workspace file opens on a plain click", async () => {
    await act(async () =>
      root.render(
        <KitActionsProvider actions={actions}>
          <SafeMarkdown text="[web](https://example.com/a) [file](src/app.ts) [js](javascript:x)" externalLinks="modifier" />
        </KitActionsProvider>,
      ),
    );
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    const [web, file, js] = [...host.querySelectorAll("a")] as HTMLElement[];
    expect([web.title, file.title, js.title]).toEqual(["https://example.com/a (Ctrl+click to open)", "Open src/app.ts", ""]);
    const click = (el: HTMLElement, init: MouseEventInit = {}) =>
      act(async () => void el.dispatchEvent(new MouseEvent("click", { bubbles: true, button: 0, ...init })));
    await click(web);
    await click(file);
    await click(js, { ctrlKey: true });
    expect(opened).toEqual([]);
    expect(files).toEqual(["src/app.ts"]);
    await click(web, { ctrlKey: true });
    await click(web, { metaKey: true });
    expect(opened).toEqual(["https://example.com/a", "https://example.com/a"]);
  });

  test.each([
    ["https://x.org/a?b", "external"],
    ["MAILTO:a@b.c", "external"],
    ["java\tscript:alert(1)", "none"],
    ["  javascript:alert(1)", "none"],
    ["vbscript:x", "none"],
    ["file:///etc/passwd", "none"],
    ["//evil.example/x", "none"],
    ["#top", "none"],
    ["docs/a.md#x", "file"],
    ["C:\\w\\a.ts", "file"],
  ])("link %j is %s", (href, kind) => expect(linkTarget(href).kind).toBe(kind));

  test("inline code: file reference, copy chips, and a line break makes a block", async () => {
    await render("Open `src/app.ts:12`, copy `http://x` or `a b`.\n\n<code>x</code>");
    const link = host.querySelector("[data-slot=file-link]")!;
    expect(link.textContent).toBe("src/app.ts");
    expect(link.getAttribute("title")).toBe("Open src/app.ts");
    await act(async () => (link as HTMLElement).click());
    expect(files).toEqual(["src/app.ts"]);
    const chips = [...host.querySelectorAll("[data-slot=copy-chip]")];
    expect(chips.map((c) => c.textContent)).toEqual(["http://x", "a b"]);
    expect(chips.map((c) => c.querySelector("svg")?.getAttribute("data-icon"))).toEqual(["copy", "copy"]);
  });

  test("fences: shell labels and prompts, plain text without a tag, highlighted python", async () => {
    await render(
      "```Shell\nls -la\n```\n\n```bat\ndir\n```\n\n```pwsh\nGet-Item\n```\n\n```\nplain\n```\n\n```py\ndef f(): pass\n```\n\n```sql\nselect 1\n```",
    );
    for (let i = 0; i < 50 && !host.querySelector("[data-language=py] [data-highlighted=true]"); i++)
      await act(async () => new Promise((r) => setTimeout(r, 50)));
    const shells = [...host.querySelectorAll("[data-slot=shell-block]")];
    expect(shells.map((s) => s.getAttribute("data-language"))).toEqual(["bash", "cmd", "powershell"]);
    expect(shells.map((s) => s.querySelector(".tv-code-prompt")!.textContent!.trim())).toEqual(["$", ">", "PS>"]);
    const blocks = [...host.querySelectorAll("[data-slot=code-block]")];
    expect(blocks.map((b) => b.getAttribute("data-language"))).toEqual(["text", "py", "sql"]);
    expect(blocks[0].querySelector("span[class^=tok-]")).toBeNull();
    expect(blocks[1].querySelector(".tok-keyword")?.textContent).toBe("def");
    expect(blocks[2].querySelector("span[class^=tok-]")).toBeNull();
  });

  test("a code block drawn again (a row scrolled back into view) is highlighted in its first render", async () => {
    const text = "```ts\nconst again = 1;\n```";
    await render(text);
    for (let i = 0; i < 50 && !host.querySelector("[data-highlighted=true]"); i++) await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(host.querySelector(".tok-keyword")?.textContent).toBe("const");
    act(() => root.unmount());
    root = createRoot(host);
    // Drawn and committed without waiting for anything: the tokens are there at once.
    act(() =>
      root.render(
        <KitActionsProvider actions={actions}>
          <SafeMarkdown text={text} />
        </KitActionsProvider>,
      ),
    );
    expect(host.querySelector(".tok-keyword")?.textContent).toBe("const");
  });

  test("while streaming only the last block streams, and Run waits for its block", async () => {
    const text = "```bash\necho one\n```\n\nthen\n\n```bash\necho two";
    await render(text, true);
    const shells = [...host.querySelectorAll("[data-slot=shell-block]")];
    expect(shells).toHaveLength(2);
    expect(shells.map((s) => s.textContent!.includes("streaming…"))).toEqual([false, true]);
    expect(shells.map((s) => !!s.querySelector("[aria-label='Run in active terminal']"))).toEqual([true, false]);
    await render(text + "\n```\n", false);
    expect(host.textContent).not.toContain("streaming…");
    expect(host.querySelectorAll("[aria-label='Run in active terminal']")).toHaveLength(2);
  });

  test("a long streaming reply keeps its settled part drawn as it was, and only the tail streams", async () => {
    const sections = Array.from({ length: 60 }, (_, i) => `## Part ${i}\n\n${"Some text. ".repeat(10)}\n\n\`\`\`ts\nconst x${i} = ${i};\n\`\`\`\n`);
    const text = sections.join("\n");
    await render(text, true);
    const firstBlock = host.querySelector("[data-slot=code-block]");
    const headings = host.querySelectorAll("h2").length;
    await render(text + "\n## More\n\nand ```ts", true);
    expect(host.querySelector("[data-slot=code-block]")).toBe(firstBlock);
    expect(host.querySelectorAll("h2")).toHaveLength(headings + 1);
    expect(host.querySelectorAll("[data-slot=markdown]")).toHaveLength(1);
    expect(host.querySelectorAll("[data-streaming]")).toHaveLength(0);
    await render(text + "\n```sh\nls", true);
    expect([...host.querySelectorAll("[data-streaming]")].map((b) => b.textContent)).toEqual([expect.stringContaining("ls")]);
    expect(host.querySelectorAll("[data-slot=code-block], [data-slot=shell-block]")).toHaveLength(61);
  });

  test("a streaming reply of one endless paragraph: settled pieces stay drawn, the text reads as sent, the end draws one paragraph", async () => {
    const line = Array.from({ length: 1000 }, (_, i) => `Sentence ${i} with **bold words** and \`code\` inside it`).join(" ");
    await render(line, true);
    const run = host.querySelector("[data-md-run]")!;
    expect(run.children.length).toBeGreaterThan(5);
    const firstPiece = run.firstElementChild!;
    const drawn = firstPiece.innerHTML;
    await render(`${line} and more words`, true);
    expect(host.querySelector("[data-md-run]")!.firstElementChild).toBe(firstPiece);
    expect(firstPiece.innerHTML).toBe(drawn);
    expect(host.querySelectorAll("strong, [data-streamdown=strong]")).toHaveLength(1000);
    const plain = `${line} and more words`.replace(/\*\*|`/g, "");
    // Inline code carries its copy chip.
    const shown = () => host.textContent!.replaceAll("⧉", "");
    expect(shown()).toBe(plain);
    await render(`${line} and more words`, false);
    expect(host.querySelector("[data-md-run]")).toBeNull();
    expect(host.querySelectorAll("p")).toHaveLength(1);
    expect(shown()).toBe(plain);
  });

  test("Run puts the block on the command line through the paste form, or says why not", async () => {
    const pasted = vi.fn((text: string) => (text.includes("\n") ? { ok: false as const, reason: "bracketed paste is off" } : { ok: true as const }));
    paste = pasted;
    await render("```sh\nls\n```\n\n```sh\nls\npwd\n```");
    const [one, two] = [...host.querySelectorAll("[aria-label='Run in active terminal']")] as HTMLElement[];
    await act(async () => one.click());
    expect(one.textContent).toContain("Sent");
    await act(async () => two.click());
    expect(pasted.mock.calls.map((c) => c[0])).toEqual(["ls", "ls\npwd"]);
    expect(host.querySelectorAll("[data-slot=shell-block]")[1].querySelector("[role=status]")?.textContent).toBe("bracketed paste is off");
    paste = () => ({ ok: false, reason: null });
  });

  test("a titled block with no extension, or naming a missing file, has no open button", async () => {
    await render('```ts title="Makefile"\nall:\n```\n\n```ts title="src/missing.ts"\nx\n```');
    await act(async () => new Promise((r) => setTimeout(r, 20)));
    expect(host.querySelectorAll("[data-slot=titled-block]")).toHaveLength(2);
    expect(host.querySelector("[aria-label^='Open ']")).toBeNull();
  });
});
