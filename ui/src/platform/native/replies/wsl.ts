// The shapes of the WSL commands' replies.
import * as z from "zod/mini";

// An installed distribution; `running` is never known without starting WSL, so it is false.
export const distro = z.object({ name: z.string(), default: z.boolean(), running: z.boolean() });
export const distros = z.array(distro);

// The distribution's home folder.
export const home = z.string();
