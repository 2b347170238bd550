import { StringStream, type StreamParser } from "@codemirror/language";
import { describe, expect, test } from "vitest";

import { highlightTokens, overrideLoaderForTest, tokenizeStream, type Token } from "./highlight";
import { fenceTitle, normaliseBlockLanguage, resolveLanguage, shellPrompt, streamStyleClasses } from "./languages";

describe("fence languages", () => {
  test.each([
    ["Shell", "bash", "$"],
    ["bat", "cmd", ">"],
    ["pwsh", "powershell", "PS>"],
    ["zsh", "bash", "$"],
    ["", "text", null],
    ["py", "py", null],
  ])("%j is labelled %s with prompt %s", (tag, label, prompt) => {
    expect(normaliseBlockLanguage(tag)).toBe(label);
    expect(shellPrompt(normaliseBlockLanguage(tag))).toBe(prompt);
  });

  test.each([
    ["py", { family: "parser", name: "python" }],
    ["TypeScript", { family: "parser", name: "ts" }],
    ["h", { family: "stream", name: "c" }],
    ["patch", { family: "stream", name: "diff" }],
    ["conf", { family: "stream", name: "nginx" }],
    ["m", { family: "stream", name: "objectivec" }],
    ["sql", null],
    ["", null],
    ["bash", null],
  ])("%j highlights as %j", (tag, language) => {
    expect(resolveLanguage(tag)).toEqual(language);
  });

  test("stream styles map to the parser's class family", () => {
    expect(streamStyleClasses("def")).toBe("tok-definition tok-variableName");
    expect(streamStyleClasses("string-2 keyword")).toBe("tok-string tok-keyword");
    expect(streamStyleClasses("variable-3")).toBe("tok-variableName");
    expect(streamStyleClasses("hr")).toBe("tok-hr");
    expect(streamStyleClasses(null)).toBe("");
  });

  test.each([
    ['title="src/a b.ts" x', "src/a b.ts"],
    ["title='x.py'", "x.py"],
    ["lines title=main.rs", "main.rs"],
    ['title=""', null],
    ["subtitle=x.ts", null],
    ["", null],
  ])("info string %j gives title %j", (meta, title) => expect(fenceTitle(meta)).toBe(title));
});

const text = (tokens: Token[]) => tokens.map((t) => (t === "\n" ? "\n" : t.text)).join("");

describe("highlighting", () => {
  test("python is highlighted with tok-* spans and keeps every character", async () => {
    const source = "def f(x):\n    return 'hi'  # done\n";
    const tokens = await highlightTokens(source, resolveLanguage("py")!);
    expect(text(tokens)).toBe(source);
    const classes = tokens.flatMap((t) => (t === "\n" ? [] : t.cls.split(" "))).filter(Boolean);
    expect(classes).toEqual(expect.arrayContaining(["tok-keyword", "tok-string", "tok-comment"]));
  });

  test("a stream mode is read line by line with breaks between lines", async () => {
    const source = "int main() {\n\n  return 0; // x\n}";
    const tokens = await highlightTokens(source, resolveLanguage("h")!);
    expect(text(tokens)).toBe(source);
    expect(tokens.filter((t) => t === "\n")).toHaveLength(3);
    expect(tokens.some((t) => t !== "\n" && t.cls.includes("tok-keyword"))).toBe(true);
  });

  test("a tokeniser that throws or does not advance leaves plain text", () => {
    let calls = 0;
    const broken: StreamParser<unknown> = {
      token() {
        calls++;
        if (calls % 2) throw new Error("boom");
        return "keyword"; // never advances
      },
    };
    const tokens = tokenizeStream("ab\ncd", broken, StringStream);
    expect(text(tokens)).toBe("ab\ncd");
  });

  test("a language chunk that fails to load rejects, and the next block tries again", async () => {
    const lang = resolveLanguage("rust")!;
    overrideLoaderForTest(lang, () => Promise.reject(new Error("chunk failed")));
    await expect(highlightTokens("fn main() {}", lang)).rejects.toThrow("chunk failed");
    const tokens = await highlightTokens("fn main() {}", lang);
    expect(text(tokens)).toBe("fn main() {}");
  });
});
