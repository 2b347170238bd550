// The shapes of the agent harness commands' replies.
import * as z from "zod/mini";

// "sent", "turn-ended" or "failed"; a failure says why.
export const steer = z.object({ status: z.string(), message: z.optional(z.string()) });
// Whether the session had a running turn to compact, or is running one.
export const sessionFlag = z.boolean();
