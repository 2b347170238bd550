// The installed WSL distributions, listed into the environment store when the device chooser
// opens. A failure leaves an empty list and the back end's error text.
import { native } from "./native/native";
import { errorText } from "./strings";
import { useWorkspaceEnvStore } from "./workspaceEnv";

export async function refreshDistros(): Promise<string[]> {
  const set = useWorkspaceEnvStore.setState;
  set({ loading: true, error: null });
  try {
    const distros = (await native.wslListDistros()).map((d) => d.name);
    set({ distros, loading: false });
    return distros;
  } catch (error) {
    set({ distros: [], error: errorText(error), loading: false });
    return [];
  }
}
