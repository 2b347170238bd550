// The shapes of the shell-history commands' replies.
import * as z from "zod/mini";

// The remembered command line that completes the typed one, or null when none does.
export const suggestion = z.nullable(z.string());
// Command lines, or command words, best first.
export const lines = z.array(z.string());
