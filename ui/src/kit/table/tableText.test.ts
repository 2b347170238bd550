// @vitest-environment happy-dom
import { describe, expect, test } from "vitest";

import { readCells, tableToCsv, tableToMarkdown } from "./tableText";

describe("table text", () => {
  test("columns follow the first row, at least 3 wide; missing cells empty, extra dropped", () => {
    expect(
      tableToMarkdown([
        ["a", "b"],
        ["1", "22", "333"],
      ]),
    ).toBe("| a   | b   |\n| --- | --- |\n| 1   | 22  |");
    expect(tableToMarkdown([["name", "n"], ["x"]])).toBe("| name | n   |\n| ---- | --- |\n| x    |     |");
    expect(tableToMarkdown([])).toBe("");
  });

  test.each([
    [[['say "hi"', "plain"]], '"say ""hi""",plain'],
    [[["a,b"], ["c"]], '"a,b"\nc'],
  ])("CSV of %j", (rows, csv) => expect(tableToCsv(rows)).toBe(csv));

  test("cells are read in document order with line breaks as spaces", () => {
    const host = document.createElement("div");
    host.innerHTML = "<table><thead><tr><th> A </th><th>B</th></tr></thead><tbody><tr><td>x\ny</td><td>2</td><td>3</td></tr></tbody></table>";
    expect(readCells(host.querySelector("table")!)).toEqual([
      ["A", "B"],
      ["x y", "2", "3"],
    ]);
  });
});
