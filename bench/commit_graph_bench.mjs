// The history tab's lane graph over a synthetic repository of 50,000 commits with a merge every
// 50 commits: reading the commits from git and laying out every row, and the first page of 30,
// against `git log --graph --oneline` over the same history in the same run.
//   node bench/commit_graph_bench.mjs [--commits 50000]
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const argv = process.argv.slice(2);
const total = argv.includes("--commits")
  ? Number(argv[argv.indexOf("--commits") + 1])
  : 50000;
const dir = mkdtempSync(join(tmpdir(), "commit-graph-bench-"));

// A fast-import stream: main commits, and every 50th a two-commit side branch merged back.
function history(n) {
  const out = [];
  let mark = 0;
  let main = 0;
  const commit = (ref, parents, msg) => {
    mark += 1;
    out.push(
      `commit ${ref}`,
      `mark :${mark}`,
      `committer Bench <b@example.com> ${1_600_000_000 + mark} +0000`,
      `data ${msg.length}`,
      msg,
    );
    if (parents[0]) out.push(`from :${parents[0]}`);
    for (const p of parents.slice(1)) out.push(`merge :${p}`);
    out.push("");
    return mark;
  };
  while (mark < n) {
    if (mark > 0 && mark % 50 === 0 && mark + 3 <= n) {
      const s1 = commit("refs/heads/side", [main], `side a ${mark}`);
      const s2 = commit("refs/heads/side", [s1], `side b ${mark}`);
      const m1 = commit("refs/heads/main", [main], `main ${mark}`);
      main = commit("refs/heads/main", [m1, s2], `merge ${mark}`);
    } else
      main = commit("refs/heads/main", main ? [main] : [], `commit ${mark}`);
  }
  return out.join("\n") + "\n";
}

const time = (fn) => {
  const t0 = performance.now();
  const value = fn();
  return { ms: performance.now() - t0, value };
};

try {
  const repo = join(dir, "repo");
  execFileSync("git", ["init", "-q", "-b", "main", repo]);
  execFileSync("git", ["fast-import", "--quiet"], {
    cwd: repo,
    input: history(total),
  });
  execFileSync("git", ["checkout", "-q", "main"], { cwd: repo });
  const bundle = join(dir, "graph.mjs");
  execFileSync(
    join(root, "ui", "node_modules", ".bin", "esbuild"),
    [
      join(root, "ui", "src", "features", "git", "graph.ts"),
      "--bundle",
      "--format=esm",
      "--platform=node",
      `--outfile=${bundle}`,
    ],
    { stdio: "ignore" },
  );
  const { computeGraphRows } = await import(pathToFileURL(bundle).href);
  const read = (limit) =>
    execFileSync(
      "git",
      ["log", "--format=%H %P", ...(limit ? [`--max-count=${limit}`] : [])],
      { cwd: repo, maxBuffer: 1 << 30 },
    )
      .toString()
      .trim()
      .split("\n")
      .map((l) => {
        const [sha, ...parents] = l.split(" ").filter(Boolean);
        return { sha, parents };
      });
  const all = time(() => computeGraphRows(read(0)).rows.length);
  const onlyLayout = (() => {
    const commits = read(0);
    return time(() => computeGraphRows(commits).rows.length);
  })();
  const firstPage = time(() => computeGraphRows(read(30)).rows.length);
  const peer = time(
    () =>
      spawnSync("git", ["log", "--graph", "--oneline"], {
        cwd: repo,
        stdio: ["ignore", "ignore", "ignore"],
      }).status,
  );
  console.log(
    JSON.stringify({
      bench: `commit-graph-${total}`,
      rows: all.value,
      ours_ms: Math.round(all.ms),
      layout_only_ms: Math.round(onlyLayout.ms),
      first_page_ms: Math.round(firstPage.ms),
      git_log_graph_ms: Math.round(peer.ms),
      ratio: Number((all.ms / peer.ms).toFixed(2)),
      first_page_ratio: Number((firstPage.ms / peer.ms).toFixed(3)),
    }),
  );
} finally {
  rmSync(dir, { recursive: true, force: true });
}
