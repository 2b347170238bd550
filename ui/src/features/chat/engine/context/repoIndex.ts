// The back end's context caches and repository index, asked with a root in one spelling:
// forward slashes, no trailing slash.
import { native } from "../../../../platform/native/native";

export function normalizeRoot(root: string): string {
  const slashed = root.replace(/\\/g, "/");
  const trimmed = slashed.replace(/\/+$/, "");
  return trimmed || (slashed.startsWith("/") ? "/" : "");
}

export interface RepoIndexQuery {
  operation: string;
  query?: string;
  path?: string;
  limit?: number;
}

export const invalidateContext = (root: string) => native.harnessInvalidateContext(normalizeRoot(root));
export const queryRepoIndex = (root: string, query: RepoIndexQuery) => native.harnessQueryRepoIndex(normalizeRoot(root), query);
export const buildRepoIndex = (root: string, rebuild = false) => native.harnessBuildRepoIndex(normalizeRoot(root), rebuild);
