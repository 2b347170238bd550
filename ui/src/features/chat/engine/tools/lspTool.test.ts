// The language tool's answers as text: locations, hovers and symbols.
import { describe, expect, test } from "vitest";

import { hoverText, locationsText, symbolsText } from "./lspTool";

const at = (line: number, character: number) => ({ start: { line, character }, end: { line, character } });

describe("language tool texts", () => {
  test("locations: links and locations, relative inside the root, capped at 50", () => {
    expect(
      locationsText(
        "Definitions",
        [
          { uri: "file:///p/src/a%20b.ts", range: at(2, 4) },
          { targetUri: "file:///C:/x.ts", targetRange: at(0, 0), targetSelectionRange: at(9, 1) },
        ],
        "/p",
      ),
    ).toBe("Definitions (2):\n- src/a b.ts:3:5\n- C:/x.ts:10:2");
    expect(locationsText("References", null, "/p")).toBe("References: none found.");
    const many = Array.from({ length: 51 }, (_, i) => ({ uri: "file:///p/a.ts", range: at(i, 0) }));
    const out = locationsText("References", many, "/p").split("\n");
    expect(out[0]).toBe("References (51, showing 50):");
    expect(out).toHaveLength(51);
  });

  test.each([
    [{ contents: { kind: "markdown", value: "x" } }, "Hover:\nx"],
    [{ contents: ["a", { language: "ts", value: "b" }] }, "Hover:\na\n\nb"],
    [{ contents: "" }, "Hover: no information."],
    [null, "Hover: no information."],
    [{ contents: "y".repeat(2001) }, `Hover:\n${"y".repeat(2000)}…`],
  ])("hover %#", (result, text) => expect(hoverText(result)).toBe(text));

  test("symbols: nesting, kinds, located and ranged, anonymous, the 200 cap", () => {
    expect(
      symbolsText(
        "Document symbols",
        [
          {
            name: "A",
            kind: 5,
            range: at(0, 0),
            children: [
              { name: "", kind: 6, range: at(1, 2) },
              { name: "z", kind: 99, range: at(3, 0) },
            ],
          },
        ],
        "/p",
      ),
    ).toBe("Document symbols:\nClass A — L1\n  Method (anonymous) — L2\n  Symbol z — L4");
    expect(symbolsText("Workspace symbols", [{ name: "f", kind: 12, location: { uri: "file:///p/a.ts", range: at(4, 0) } }], "/p")).toBe(
      "Workspace symbols:\nFunction f — a.ts:5",
    );
    const many = Array.from({ length: 201 }, (_, i) => ({ name: `s${i}`, kind: 13, range: at(i, 0) }));
    expect(symbolsText("Document symbols", many, "/p").endsWith("Variable s199 — L200\n… (truncated at 200 symbols)")).toBe(true);
  });
});
