// The page's layering: main.tsx → app → features → workspace → kit → platform. A file imports
// from its own layer and the layers below it; a feature reaches another feature only through
// that feature's index.ts, and never both ways; no import cycles other than type-only ones.
const layers = ["platform", "kit", "workspace", "features", "app"];
const above = (i) => layers.slice(i + 1).join("|");

module.exports = {
  forbidden: [
    ...layers.slice(0, -1).map((layer, i) => ({
      name: `no-upward-from-${layer}`,
      comment: `${layer}/ may import only itself and the layers below it`,
      severity: "error",
      from: { path: `^src/${layer}/` },
      to: { path: `^src/(${above(i)})/` },
    })),
    {
      name: "app-only-from-main",
      comment: "only main.tsx mounts the app shell",
      severity: "error",
      from: { path: "^src/", pathNot: ["^src/main\\.tsx$", "^src/app/"] },
      to: { path: "^src/app/" },
    },
    {
      name: "feature-through-index",
      comment: "a feature reaches another feature only through that feature's index.ts",
      severity: "error",
      from: { path: "^src/features/([^/]+)/" },
      to: { path: "^src/features/[^/]+/", pathNot: ["^src/features/$1/", "^src/features/[^/]+/index\\.tsx?$"] },
    },
    {
      name: "features-not-both-ways",
      comment: "two features never import each other",
      severity: "error",
      scope: "folder",
      from: { path: "^src/features/[^/]+$" },
      to: { path: "^src/features/[^/]+$", circular: true },
    },
    {
      name: "no-cycles",
      comment: "no import cycles, except through type-only imports",
      severity: "error",
      from: {},
      to: { circular: true, viaOnly: { dependencyTypesNot: ["type-only"] } },
    },
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    exclude: { path: "node_modules" },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: "tsconfig.json" },
    enhancedResolveOptions: {
      exportsFields: ["exports"],
      conditionNames: ["import", "require", "node", "default"],
      extensions: [".ts", ".tsx", ".js", ".mjs", ".json"],
    },
  },
};
