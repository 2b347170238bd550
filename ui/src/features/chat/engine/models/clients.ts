// The AI SDK's provider clients. Together they are a large part of the page's script and no
// first view needs them, so they load on first use: whoever builds a model awaits
// `loadModelClients()` first (the factory itself stays synchronous).
import type * as Clients from "./providerClients";

export type ModelClients = typeof Clients;

let loaded: ModelClients | null = null;
let loading: Promise<ModelClients> | null = null;

export function loadModelClients(): Promise<ModelClients> {
  loading ??= import("./providerClients").then(
    (m) => (loaded = m),
    (error: unknown) => {
      // A failed load (a chunk that did not arrive) is tried again on the next call.
      loading = null;
      throw error;
    },
  );
  return loading;
}

export function modelClients(): ModelClients {
  if (!loaded) throw new Error("The model clients are still loading; try again.");
  return loaded;
}
