// The launch folder the back end hands out once, with "/" separators.
import { callCommand } from "./native/bridge";

let launchDir: string | undefined;

export async function loadLaunchDir(): Promise<void> {
  let answer: unknown = null;
  try {
    answer = await callCommand<unknown>("get_launch_dir");
  } catch {
    answer = null;
  }
  if (typeof answer === "string") launchDir = answer.replace(/\\/g, "/");
}

export function getLaunchDir(): string | undefined {
  return launchDir;
}
