// The shapes of the chat sessions store's replies.
import * as z from "zod/mini";

// The model id last chosen, or null when none was.
export const lastModel = z.nullable(z.string());
