import { describe, expect, test } from "vitest";

import { parseExtensionManifest } from "./manifest";

const SOURCE = "/ext/acme";

function manifest(overrides: Record<string, unknown> = {}, drop: string[] = []): Record<string, unknown> {
  const base: Record<string, unknown> = {
    id: "com.acme.tools",
    name: "Acme",
    version: "1.0.0",
    engines: { torvanel: "*" },
    contributes: {},
    ...overrides,
  };
  for (const key of drop) delete base[key];
  return base;
}

// A valid manifest padded with a description so that its text is exactly `bytes` long
// (`char` may take more than one byte in UTF-8).
function sized(bytes: number, char = "a"): string {
  const empty = JSON.stringify(manifest({ description: "" }));
  const width = new TextEncoder().encode(char).length;
  return JSON.stringify(manifest({ description: char.repeat((bytes - empty.length) / width) }));
}

const cases: Array<[label: string, text: string, error: string | null]> = [
  ["exactly 65,536 bytes", sized(65536), null],
  ["65,537 bytes", sized(65537), "Manifest too large (65537 bytes, max 65536)"],
  ["40,000 two-byte characters", JSON.stringify({ text: "é".repeat(40000) }), "Manifest too large (80011 bytes, max 65536)"],
  ["not JSON", "{ id: ", `Invalid JSON in manifest from ${SOURCE}`],
  ["a list", "[]", `Missing required field "id" in manifest from ${SOURCE}`],
  ["an id without a dot", JSON.stringify(manifest({ id: "acme" })), 'Invalid extension id "acme". Must be reverse-DNS format (e.g., "com.author.name")'],
  [
    "an id ending in its only dot",
    JSON.stringify(manifest({ id: "acme." })),
    'Invalid extension id "acme.". Must be reverse-DNS format (e.g., "com.author.name")',
  ],
  ["capitals, a dash and one dot", JSON.stringify(manifest({ id: "My-Co.ext" })), null],
  ["a two-number version", JSON.stringify(manifest({ version: "1.2" })), 'Invalid version "1.2". Must be semver (e.g., "1.0.0")'],
  ["a pre-release version", JSON.stringify(manifest({ version: "1.2.3-beta" })), null],
  ["no version and no engines", JSON.stringify(manifest({}, ["version", "engines"])), `Missing required field "version" in manifest from ${SOURCE}`],
  ["an empty engine range", JSON.stringify(manifest({ engines: { torvanel: "" } })), `Missing or invalid "engines.torvanel" in manifest from ${SOURCE}`],
  ["contributes null", JSON.stringify(manifest({ contributes: null })), `Missing or invalid "contributes" in manifest from ${SOURCE}`],
  [
    "an unknown permission",
    JSON.stringify(manifest({ permissions: ["fs:read", "net:any"] })),
    'Invalid permission: "net:any". Valid permissions: fs:read, fs:write, shell:execute',
  ],
  [
    "a command id without a dot",
    JSON.stringify(manifest({ contributes: { commands: [{ id: "acme.ok" }, { id: "run" }] } })),
    'Command id "run" must be namespaced (e.g., "com.acme.tools.run")',
  ],
];

describe("parseExtensionManifest", () => {
  test("the sized fixtures are the sizes they claim", () => {
    expect(new TextEncoder().encode(sized(65536)).length).toBe(65536);
    expect(new TextEncoder().encode(sized(65537)).length).toBe(65537);
  });

  test.each(cases)("%s", (_label, text, error) => {
    if (error === null) expect(parseExtensionManifest(text, SOURCE).id).toBe(JSON.parse(text).id);
    else expect(() => parseExtensionManifest(text, SOURCE)).toThrow(new Error(error));
  });

  test("an accepted manifest comes back unchanged", () => {
    const value = manifest({ permissions: ["shell:execute"], contributes: { formatters: [{ id: "f", command: "f", languages: ["x"] }] } });
    expect(parseExtensionManifest(JSON.stringify(value), SOURCE)).toEqual(value);
  });
});
