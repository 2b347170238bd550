// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { Streamdown } from "streamdown/core";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

vi.mock("../../platform/host/plugins/opener", () => ({ openUrl: () => Promise.resolve() }));
vi.mock("../../platform/native", () => ({ native: { stat: vi.fn(() => Promise.reject(new Error("no such file"))) } }));

import { recentCache } from "../recentCache";
import { rendererOptions, SafeMarkdown, settledMarkdown } from "./SafeMarkdown";
import { settledTrees } from "./settledTree";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

async function draw(node: React.ReactNode): Promise<string> {
  await act(async () => root.render(node));
  await act(async () => new Promise((r) => setTimeout(r, 0)));
  return host.innerHTML;
}

const SAMPLES: [string, string][] = [
  ["headings and emphasis", "# One\n\n## Two *em* **strong** ~~gone~~\n\n### 3\n\n#### 4\n\n##### 5\n\n###### Six\n\nText with `code` and a\nsoft break."],
  ["lists", "- a\n- b\n  1. nested\n  2. more\n\n3. starts at three\n4. four\n\n- [x] done\n- [ ] open\n\n- loose\n\n  item"],
  ["quote, rule and breaks", "> quoted **text**\n> > deeper\n\n---\n\nline one  \nline two"],
  ["code", '```ts\nconst a = 1;\n```\n\n    indented\n\n```sh title="run.sh"\nls\n```\n\n```\nplain\nlines\n```'],
  [
    "links and images",
    "[web](https://example.com/a) [file](src/app.ts) [js](javascript:alert(1)) <https://auto.example> www.example.org ![pic](https://x.example/p.png) ![local](img.png)",
  ],
  ["an image alone", "![alone](https://x.example/p.png)\n\n- ![in a list](pic.png)"],
  ["tables", "| a | b | c |\n|:--|:-:|--:|\n| 1 | **2** | `3` |\n| x |"],
  ["raw HTML", '<div onclick="x()">block</div>\n\nInline <b>bold</b> and <script>alert(1)</script> and <!-- note -->'],
  ["definitions", 'See [the ref][r] and a note[^1].\n\n[r]: https://example.com "Title"\n\n[^1]: The note.'],
  ["entities and escapes", '&amp; &copy; \\*not em\\* 5 < 6 > 4 "quotes"'],
];

describe("settled Markdown trees", () => {
  test.each(SAMPLES)("%s: drawn as the streaming renderer draws the finished text", async (_name, text) => {
    const expected = await draw(
      <Streamdown mode="static" controls={false} skipHtml={false} {...rendererOptions}>
        {text}
      </Streamdown>,
    );
    const actual = await draw(<SafeMarkdown text={text} withContext={false} />);
    // SafeMarkdown's own box around the renderer's.
    expect(actual).toBe(`<div class="tv-md" data-slot="markdown">${expected}</div>`);
  });

  test("a text is parsed once and its tree reused; another text gets its own; the least recently used go first", () => {
    const trees = settledTrees({ ...rendererOptions, limit: 2 });
    const a = trees.tree("alpha");
    expect(trees.tree("alpha")).toBe(a);
    const b = trees.tree("beta");
    expect(b).not.toBe(a);
    trees.tree("alpha"); // alpha is now the newer of the two
    trees.tree("gamma");
    expect([trees.has("alpha"), trees.has("beta"), trees.has("gamma"), trees.size]).toEqual([true, false, true, 2]);
    expect(trees.tree("beta")).not.toBe(b);
  });

  test("the kept texts are bounded by their length too", () => {
    const trees = settledTrees({ ...rendererOptions, limit: 100, maxChars: 10 });
    trees.tree("12345");
    trees.tree("67890");
    expect(trees.size).toBe(2);
    trees.tree("x");
    expect([trees.has("12345"), trees.has("67890"), trees.has("x")]).toEqual([false, true, true]);
    // A text longer than the bound is drawn but not kept.
    trees.tree("a text longer than ten");
    expect(trees.has("a text longer than ten")).toBe(false);
  });

  test("a streaming tail is not kept while it grows; the finished text is", async () => {
    const text = `Reply ${Math.random()} with **bold**`;
    await draw(<SafeMarkdown text={text} streaming />);
    await draw(<SafeMarkdown text={`${text} and more`} streaming />);
    expect(settledMarkdown.has(text) || settledMarkdown.has(`${text} and more`)).toBe(false);
    await draw(<SafeMarkdown text={`${text} and more`} />);
    expect(settledMarkdown.has(`${text} and more`)).toBe(true);
  });

  test("recentCache: a re-set key takes its new value and weight", () => {
    const cache = recentCache<string, string>(3, (_k, v) => v.length, 6);
    cache.set("a", "xxx");
    cache.set("a", "y");
    cache.set("b", "zzzzz");
    expect([cache.get("a"), cache.get("b"), cache.size]).toEqual(["y", "zzzzz", 2]);
  });
});
