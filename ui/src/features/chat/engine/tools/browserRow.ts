// The agent's browser tool: one action in the default sandbox; a screenshot is kept as an
// artifact of the project.
import { recordScreenshot } from "../../../artifacts";
import { executeBrowserAction } from "./browserTool";
import type { Context } from "./pathGuard";
import { text, type ToolResult } from "./results";

// "example.com/docs" for a page's address, so screenshots of one page sort together.
export function screenshotLabel(url: string): string {
  try {
    const u = new URL(url);
    return `${u.host}${u.pathname}`.replace(/\/+$/, "") || "capture";
  } catch {
    return "capture";
  }
}

const isRecord = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

// The agent names an action's arguments either beside it or under `params` (the tool's own
// schema); both reach the browser layer as one flat input. Its `config` is not passed on: the
// sandbox decides how the browser runs, whoever asks.
export function browserInput(args: Record<string, unknown>): { action: string } & Record<string, unknown> {
  const { params, config: _config, ...flat } = args;
  const merged = { ...flat, ...(isRecord(params) ? params : {}) };
  return { ...merged, action: text(args.action) || "state" };
}

export async function browserRow(ctx: Context): Promise<ToolResult> {
  const { args, sessionId } = ctx.call;
  const input = browserInput(args);
  const result = await executeBrowserAction(input);
  const error = typeof result.error === "string" && result.error ? result.error : undefined;
  if (input.action === "screenshot" && !error && typeof result.base64 === "string" && result.base64 && ctx.effectiveRoot) {
    const label = screenshotLabel(text(result.url) || text(input.url));
    await recordScreenshot({ workspaceRoot: ctx.effectiveRoot, base64: result.base64, label, sessionId: sessionId ?? undefined }).catch(() => null);
  }
  return { success: !error, result, ...(error ? { error } : {}) };
}
