// The small helpers every tool row shares: its answer shapes and how it reads its arguments.
import { errorText } from "../../../../platform/strings";

export interface ToolResult {
  success: boolean;
  result?: unknown;
  error?: string;
  // What the shell tools add beside the result.
  command?: string;
  stdout?: string;
  stderr?: string;
  exitCode?: number | null;
  detached?: boolean;
  processId?: string;
}

export const ok = (result: unknown): ToolResult => ({ success: true, result });
export const fail = (error: string): ToolResult => ({ success: false, error });
export const text = (v: unknown): string => (typeof v === "string" ? v : "");
export const firstText = (args: Record<string, unknown>, ...keys: string[]): string => keys.map((k) => text(args[k])).find((v) => v.trim()) ?? "";
export const givenPath = (args: Record<string, unknown>): string => text(args.path) || text(args.filePath);
export const errorMessage = (e: unknown): string => (e == null ? "" : errorText(e)).trim();

// A path shown relative to the root when it lies under it.
export function relativeTo(path: string, root: string | null): string {
  const r = root?.replace(/\/+$/, "") ?? "";
  return r && path.startsWith(r + "/") ? path.slice(r.length + 1) : path;
}
