// The shapes of the speech-to-text commands' replies.
import * as z from "zod/mini";

export const downloadedSttModels = z.array(z.object({ fileName: z.string(), path: z.string(), sizeBytes: z.number() }));
// What was said.
export const transcript = z.string();
