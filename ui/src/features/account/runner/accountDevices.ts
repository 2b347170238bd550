// The device operations bound to this page's account token, for the settings page.
import { useAuth } from "../useAuth";
import { listRunners, revokeRunner, updateRunner, type RunnerPatch } from "./devices";

const token = () => useAuth.getState().token;
const pageFetch = (url: string, init?: RequestInit) => fetch(url, init);

export const loadSyncedDevices = () => listRunners(pageFetch, token());
export const updateSyncedDevice = (runnerId: string, patch: RunnerPatch) => updateRunner(pageFetch, token(), runnerId, patch);
export const revokeSyncedDevice = (runnerId: string) => revokeRunner(pageFetch, token(), runnerId);
