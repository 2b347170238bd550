// The shapes of the speech-to-text commands' replies.
import * as z from "zod/mini";

import type { ReplyOf } from "../reply";

export const downloadedSttModel = z.object({ fileName: z.string(), path: z.string(), sizeBytes: z.number() });
export const downloadedSttModels = z.array(downloadedSttModel);
export type DownloadedSttModel = ReplyOf<typeof downloadedSttModel>;
// What was said.
export const transcript = z.string();

// What the machine offers a local model.
export const systemSpecs = z.object({ totalRamGb: z.number(), cpuCores: z.number(), os: z.string(), arch: z.string(), hasGpu: z.boolean() });
export type SystemSpecs = ReplyOf<typeof systemSpecs>;
