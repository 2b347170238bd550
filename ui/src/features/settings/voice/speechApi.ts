// The back end's speech-model commands as the Voice & Speech page uses them.
import { listen } from "../../../platform/host";
import { callCommand } from "../../../platform/native";

export interface DownloadedModel {
  fileName: string;
  path?: string;
  sizeBytes?: number;
}

export interface SpeechApi {
  listDownloaded(): Promise<DownloadedModel[]>;
  systemSpecs(): Promise<unknown>;
  download(request: { modelId: string; url: string; fileName: string; registryId: string }): Promise<unknown>;
  remove(fileName: string): Promise<unknown>;
  // Calls back with each progress event's payload; answers the function that stops listening.
  onProgress(callback: (payload: unknown) => void): () => void;
}

export const speechApi: SpeechApi = {
  listDownloaded: async () => {
    const list = await callCommand<unknown>("audio_list_downloaded_stt_models");
    return Array.isArray(list) ? (list as DownloadedModel[]) : [];
  },
  systemSpecs: () => callCommand("audio_system_specs"),
  download: (request) => callCommand("audio_download_stt_model", request),
  remove: (fileName) => callCommand("audio_delete_stt_model", { fileName }),
  onProgress(callback) {
    let stop: (() => void) | null = null;
    let stopped = false;
    listen<unknown>("stt-model-download-progress", (e) => callback(e.payload)).then(
      (u) => (stopped ? u() : (stop = u)),
      () => {},
    );
    return () => {
      stopped = true;
      stop?.();
    };
  },
};
