// The `servers` key of mcp.json, the store file the user and agents both edit.
import { LazyStore } from "../../platform/host";
import { STORE_FILES } from "../../platform/localState";
import type { McpServerConfig } from "./rules";

export type ServerMap = Record<string, McpServerConfig>;

export interface McpFile {
  read(): Promise<ServerMap | undefined>;
  // Reads what is on disk now, not the copy loaded earlier.
  reload(): Promise<ServerMap | undefined>;
  write(servers: ServerMap): Promise<void>;
}

const asMap = (v: unknown): ServerMap | undefined => (v && typeof v === "object" && !Array.isArray(v) ? (v as ServerMap) : undefined);

export function storeFile(path: string = STORE_FILES.mcp.path): McpFile {
  const file = new LazyStore(path);
  return {
    read: async () => asMap(await file.get("servers")),
    async reload() {
      const store = await file.store();
      await store.reload({ ignoreDefaults: true });
      return asMap(await store.get("servers"));
    },
    async write(servers) {
      await file.set("servers", servers);
      await file.save();
    },
  };
}
