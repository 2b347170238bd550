// Recording and listing what the agent produced. Inside the desktop host the back end's
// artifact index keeps the record; under any other host bridge the page keeps the same file
// itself. Recording and listing never throw: a failure gives none or an empty list.
import { useCallback, useEffect, useState } from "react";

import { isDesktopHost } from "../../platform/host";
import { native } from "../../platform/native/native";
import { textOf } from "../../platform/native/replies/files";
import {
  ARTIFACTS_DIR,
  artifactId,
  backendKind,
  categoryOf,
  fromBackend,
  gitignoreWithArtifacts,
  INDEX_PATH,
  isIndexFile,
  joinRoot,
  readIndex,
  screenshotFileName,
  upsertIndex,
  writeIndex,
  type Artifact,
  type ArtifactCategory,
  type BackendEntry,
} from "./rules";

const usesBackendIndex = () => isDesktopHost();

// One page-side index update at a time per root.
const queues = new Map<string, Promise<unknown>>();
function serialised<T>(root: string, job: () => Promise<T>): Promise<T> {
  const run = (queues.get(root) ?? Promise.resolve()).then(job, job);
  queues.set(
    root,
    run.catch(() => undefined),
  );
  return run;
}

async function readText(path: string): Promise<string | null> {
  try {
    return textOf(await native.readFile(path));
  } catch {
    return null;
  }
}

// The gallery's folder is kept out of git once per root per page life, and only where the
// workspace already has a .gitignore.
const ignoredRoots = new Set<string>();
async function ensureGitignore(root: string): Promise<void> {
  if (ignoredRoots.has(root)) return;
  ignoredRoots.add(root);
  try {
    const path = joinRoot(root, ".gitignore");
    const text = await readText(path);
    if (text === null) return;
    const next = gitignoreWithArtifacts(text);
    if (next !== null) await native.writeFile(path, next);
  } catch {
    // the gallery works without it
  }
}

export interface RecordInput {
  workspaceRoot: string;
  absPath: string;
  relPath: string;
  category?: ArtifactCategory;
  kind: "created" | "updated";
  sessionId?: string;
  turnId?: string;
}

export async function recordArtifact(input: RecordInput): Promise<Artifact | null> {
  const { workspaceRoot: root, absPath, relPath } = input;
  if (!root || !absPath || !relPath) return null;
  const id = artifactId(root, absPath, relPath);
  if (!id || isIndexFile(id)) return null;
  const category = input.category ?? categoryOf(id);
  let artifact: Artifact | null = null;
  try {
    if (usesBackendIndex()) {
      const now = Date.now();
      let entry: BackendEntry | null = null;
      try {
        entry = await native.harnessRecordArtifact({
          workspaceRoot: root,
          path: id,
          kind: backendKind(category),
          ...(input.sessionId ? { sessionId: input.sessionId } : {}),
        });
      } catch {
        // the record is a convenience; the file itself is there
      }
      artifact = entry
        ? { ...fromBackend(root, entry), absPath, category }
        : { id, relPath: id, absPath, category, kind: input.kind, createdAt: now, updatedAt: now };
    } else {
      artifact = await serialised(root, async () => {
        const indexPath = joinRoot(root, INDEX_PATH);
        const { list, artifact: a } = upsertIndex(
          readIndex(await readText(indexPath)),
          { id, absPath, relPath, category, sessionId: input.sessionId, turnId: input.turnId },
          Date.now(),
        );
        await native.createDir(joinRoot(root, ARTIFACTS_DIR)).catch(() => undefined);
        await native.writeFile(indexPath, writeIndex(list));
        return a;
      });
    }
  } catch (error) {
    console.warn("Failed to record artifact:", error);
    artifact = null;
  }
  await ensureGitignore(root);
  return artifact;
}

export interface ScreenshotInput {
  workspaceRoot: string;
  base64: string;
  label?: string;
  sessionId?: string;
  turnId?: string;
}

export async function recordScreenshot(input: ScreenshotInput): Promise<Artifact | null> {
  const root = input.workspaceRoot;
  if (!root || !input.base64) return null;
  const folder = joinRoot(root, `${ARTIFACTS_DIR}/screenshots`);
  const name = screenshotFileName(new Date(), input.label);
  try {
    await native.createDir(folder).catch(async () => {
      await native.createDir(joinRoot(root, ".torvanel")).catch(() => undefined);
      await native.createDir(folder).catch(() => undefined);
    });
    await native.writeFileBinary(`${folder}/${name}`, input.base64);
  } catch {
    return null;
  }
  return recordArtifact({
    workspaceRoot: root,
    absPath: `${folder}/${name}`,
    relPath: `${ARTIFACTS_DIR}/screenshots/${name}`,
    category: "screenshot",
    kind: "created",
    sessionId: input.sessionId,
    turnId: input.turnId,
  });
}

export async function listArtifacts(root: string): Promise<Artifact[]> {
  if (!root) return [];
  try {
    if (usesBackendIndex()) {
      const entries = await native.harnessListArtifacts(root);
      return entries.map((e) => fromBackend(root, e)).sort((a, b) => b.updatedAt - a.updatedAt);
    }
    return readIndex(await readText(joinRoot(root, INDEX_PATH))).sort((a, b) => b.updatedAt - a.updatedAt);
  } catch (error) {
    console.warn("Failed to list artifacts:", error);
    return [];
  }
}

// Empties the page-side index (the back end's index is kept by the back end).
export async function clearArtifacts(root: string): Promise<void> {
  if (!root || usesBackendIndex()) return;
  await serialised(root, () => native.writeFile(joinRoot(root, INDEX_PATH), writeIndex([]))).catch(() => undefined);
}

// The root's artifacts, loaded on mount and whenever the window regains focus.
export function useArtifacts(root: string | null): { artifacts: Artifact[]; loading: boolean; refresh(): Promise<void>; clear(): Promise<void> } {
  const [artifacts, setArtifacts] = useState<Artifact[]>([]);
  const [loading, setLoading] = useState(false);
  const refresh = useCallback(async () => {
    if (!root) return setArtifacts([]);
    setLoading(true);
    setArtifacts(await listArtifacts(root));
    setLoading(false);
  }, [root]);
  const clear = useCallback(async () => {
    if (root) await clearArtifacts(root);
    await refresh();
  }, [root, refresh]);
  useEffect(() => {
    void refresh();
    const onFocus = () => void refresh();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [refresh]);
  return { artifacts, loading, refresh, clear };
}
