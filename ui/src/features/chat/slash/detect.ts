// The test or build command of a workspace, from its package.json scripts and lock files or
// its Cargo.toml.

const LOCKS: [string, string][] = [
  ["bun.lock", "bun"],
  ["bun.lockb", "bun"],
  ["pnpm-lock.yaml", "pnpm"],
  ["yarn.lock", "yarn"],
  ["package-lock.json", "npm"],
];

export async function packageManager(root: string, exists: (path: string) => Promise<boolean>): Promise<string> {
  for (const [file, manager] of LOCKS) if (await exists(`${root}/${file}`)) return manager;
  return "bun";
}

export async function projectRunCommand(
  root: string,
  script: "test" | "build",
  read: (path: string) => Promise<string | null>,
): Promise<{ command: string; title: string } | null> {
  const base = root.replace(/\/+$/, "");
  const pkg = await read(`${base}/package.json`);
  if (pkg !== null) {
    let scripts: Record<string, unknown> = {};
    try {
      scripts = (JSON.parse(pkg) as { scripts?: Record<string, unknown> }).scripts ?? {};
    } catch {
      scripts = {};
    }
    if (typeof scripts[script] === "string") {
      const manager = await packageManager(base, async (p) => (await read(p)) !== null);
      return { command: `${manager} run ${script}`, title: `package.json · ${script}` };
    }
  }
  if ((await read(`${base}/Cargo.toml`)) !== null) return { command: `cargo ${script}`, title: `Cargo.toml · ${script}` };
  return null;
}
