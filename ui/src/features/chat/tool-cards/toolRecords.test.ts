import { describe, expect, test } from "vitest";

import { BACKEND_TOOLS } from "../../../platform/generated/backendTools";
import { BACKEND_RECORDS, OTHER_RECORDS, toolRecord } from "./toolRecords";

describe("tool records", () => {
  test("every tool of the back end's catalogue has a record, its own or its tool's", () => {
    const missing = BACKEND_TOOLS.filter((t) => !toolRecord(t.name)).map((t) => t.name);
    expect(missing).toEqual([]);
  });

  test("no record stands for a tool the back end no longer has", () => {
    const names = new Set<string>(BACKEND_TOOLS.map((t) => t.name));
    expect(Object.keys(BACKEND_RECORDS).filter((name) => !names.has(name))).toEqual([]);
    expect(Object.keys(OTHER_RECORDS).filter((name) => names.has(name))).toEqual([]);
  });

  test("a back-end tool's summary reads only argument keys its schema declares", () => {
    const wrong: string[] = [];
    for (const t of BACKEND_TOOLS) {
      const declared = new Set<string>(t.args);
      for (const key of toolRecord(t.name)?.summary ?? []) if (!declared.has(key)) wrong.push(`${t.name}.${key}`);
    }
    expect(wrong).toEqual([]);
  });
});
