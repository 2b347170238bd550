// The shapes of the extension commands' replies.
import * as z from "zod/mini";

export const installedEntry = z.object({
  id: z.string(),
  name: z.string(),
  version: z.string(),
  enabled: z.boolean(),
  builtin: z.boolean(),
  path: z.string(),
});

export const installedList = z.array(installedEntry);
export const fileText = z.string();
