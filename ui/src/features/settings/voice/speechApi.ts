// The back end's speech-model commands as the Voice & Speech page uses them.
import { listen } from "../../../platform/host";
import { native } from "../../../platform/native";
import type { DownloadedSttModel, SystemSpecs } from "../../../platform/native/replies/audio";

export interface SpeechApi {
  listDownloaded(): Promise<DownloadedSttModel[]>;
  systemSpecs(): Promise<SystemSpecs>;
  download(request: { modelId: string; url: string; fileName: string; registryId: string }): Promise<DownloadedSttModel>;
  remove(fileName: string): Promise<unknown>;
  // Calls back with each progress event's payload; answers the function that stops listening.
  onProgress(callback: (payload: unknown) => void): () => void;
}

export const speechApi: SpeechApi = {
  listDownloaded: () => native.audioListDownloadedSttModels(),
  systemSpecs: () => native.audioSystemSpecs(),
  download: (r) => native.audioDownloadSttModel(r.modelId, r.url, r.fileName, r.registryId),
  remove: (fileName) => native.audioDeleteSttModel(fileName),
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
