// The shapes of the desktop notification commands' replies.
import * as z from "zod/mini";

export const supported = z.boolean();
// Whether the alert was shown; when not, the desktop's reason.
export const shown = z.object({ shown: z.boolean(), hint: z.nullable(z.string()) });
