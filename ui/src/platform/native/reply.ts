// The facade checks each reply against the shape its row declares, so a view receives a typed
// value or an error naming the command, never a half-typed object to guess at.
import * as z from "zod/mini";

export type ReplyShape = z.ZodMiniType;
export type ReplyOf<S extends ReplyShape> = z.infer<S>;

// A reply that is a peer's JSON passed through as it came (an MCP server's result, say): the
// facade does not look inside it, the caller reads it as that peer defines it.
export const peerJson = z.unknown();

// The reply of a command that answers no value: null from the back end; a host bridge may
// answer nothing at all.
export const nothing = z.optional(z.null());

// Where a reply first leaves its shape: "reply[2].handle: expected number".
function firstIssue(error: z.core.$ZodError): string {
  const issue = error.issues[0];
  if (!issue) return "the reply does not have the expected shape";
  const at = issue.path.map((p) => (typeof p === "number" ? `[${p}]` : `.${String(p)}`)).join("");
  const expected = issue.code === "invalid_type" ? `expected ${String((issue as { expected?: unknown }).expected)}` : issue.message;
  return `reply${at}: ${expected}`;
}

export function checkReply<S extends ReplyShape>(command: string, shape: S, value: unknown): ReplyOf<S> {
  const parsed = shape.safeParse(value);
  if (parsed.success) return parsed.data as ReplyOf<S>;
  throw new Error(`${command}: the back end's reply does not have the expected shape (${firstIssue(parsed.error)})`);
}
