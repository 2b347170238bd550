import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

const require = createRequire(import.meta.url);

// The page's fonts are served from /fonts/ under fixed names; they come from the font
// packages and are copied into the build under those names.
const fontFiles: Array<[string, string, string]> = [
  ["@fontsource-variable/outfit", "outfit-latin-wght-normal.woff2", "outfit-latin-variable.woff2"],
  ["@fontsource-variable/outfit", "outfit-latin-ext-wght-normal.woff2", "outfit-latinext-variable.woff2"],
  ["@fontsource-variable/jetbrains-mono", "jetbrains-mono-latin-wght-normal.woff2", "jetbrainsmono-latin-variable.woff2"],
  ["@fontsource-variable/jetbrains-mono", "jetbrains-mono-latin-ext-wght-normal.woff2", "jetbrainsmono-latinext-variable.woff2"],
];

function pageFonts(): Plugin {
  const read = (pkg: string, file: string) => readFileSync(join(dirname(require.resolve(`${pkg}/package.json`)), "files", file));
  return {
    name: "torvanel-page-fonts",
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const hit = fontFiles.find(([, , name]) => req.url === `/fonts/${name}`);
        if (!hit) return next();
        res.setHeader("Content-Type", "font/woff2");
        res.end(read(hit[0], hit[1]));
      });
    },
    generateBundle() {
      for (const [pkg, file, name] of fontFiles) this.emitFile({ type: "asset", fileName: `fonts/${name}`, source: read(pkg, file) });
    },
  };
}

// The built page's style sheets must not hold back the document's first paint, which draws the
// frame's outline from inline styles: they load as print sheets and the entry script applies
// them before it draws anything.
function lateSheets(): Plugin {
  return {
    name: "torvanel-late-sheets",
    apply: "build",
    enforce: "post",
    transformIndexHtml(html) {
      return html.replace(/<link rel="stylesheet"([^>]*)>/g, '<link rel="stylesheet"$1 media="print" data-late-sheet>');
    },
  };
}

export default defineConfig({
  plugins: [pageFonts(), lateSheets()],
  esbuild: { jsx: "automatic" },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  // The database worker imports its engine as a module, as the page does.
  worker: { format: "es" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: { main: "index.html" },
    },
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
    // The suite shares a loaded machine with the native build and tests; a test that loads its
    // modules while the machine is busy can take seconds that say nothing about the code.
    testTimeout: 30000,
    hookTimeout: 30000,
  },
});
