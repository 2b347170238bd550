import { Channel } from "../channel";
import { invoke } from "../invoke";
import { Resource } from "./resources";

export type DownloadEvent =
  { event: "Started"; data: { contentLength: number | null } } | { event: "Progress"; data: { chunkLength: number } } | { event: "Finished" };

interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: Record<string, unknown>;
}

export class Update extends Resource {
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly rawJson: Record<string, unknown>;

  constructor(meta: UpdateMetadata) {
    super(meta.rid);
    this.currentVersion = meta.currentVersion;
    this.version = meta.version;
    this.date = meta.date;
    this.body = meta.body;
    this.rawJson = meta.rawJson;
  }

  download(onEvent?: (event: DownloadEvent) => void) {
    return invoke<void>("plugin:updater|download", { rid: this.rid, onEvent: new Channel(onEvent) });
  }
  install() {
    return invoke<void>("plugin:updater|install", { rid: this.rid });
  }
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void) {
    return invoke<void>("plugin:updater|download_and_install", { rid: this.rid, onEvent: new Channel(onEvent) });
  }
}

// The newer release, or null when this is the latest.
export async function check(): Promise<Update | null> {
  const meta = await invoke<UpdateMetadata | null>("plugin:updater|check");
  return meta ? new Update(meta) : null;
}
