// The launch folder and files the back end hands out once, with "/" separators.
import { native } from "./native/native";

let launchDir: string | undefined;

const slashes = (p: string) => p.replace(/\\/g, "/");

export async function loadLaunchDir(): Promise<void> {
  const answer = await native.getLaunchDir().catch(() => null);
  if (answer !== null) launchDir = slashes(answer);
}

export function getLaunchDir(): string | undefined {
  return launchDir;
}

// A failure counts as none.
export async function getLaunchFiles(): Promise<string[]> {
  const answer = await native.getLaunchFiles().catch(() => []);
  return answer.map(slashes);
}
