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

// The files named on the command line, with "/" separators; a failure or an answer that is
// not a list counts as none.
export async function getLaunchFiles(): Promise<string[]> {
  let answer: unknown;
  try {
    answer = await callCommand<unknown>("get_launch_files");
  } catch {
    return [];
  }
  if (!Array.isArray(answer)) return [];
  return answer.filter((p): p is string => typeof p === "string").map((p) => p.replace(/\\/g, "/"));
}
