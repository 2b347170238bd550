// Recording from a microphone stream: the engine's MediaRecorder when it can encode, else the
// raw samples through Web Audio (WebKitGTK without GStreamer encoders has a MediaRecorder that
// refuses to start), which the WAV engines take as they are.
import { recordingType, uploadName, type DecodedAudio } from "./wav";
import { encodeWav } from "./wav";
import type { Recording } from "./transcribe";

export interface Capture {
  stop(): void;
  // Ends without handing anything over.
  cancel(): void;
}

function mediaRecorderCapture(stream: MediaStream, done: (r: Recording | null) => void): Capture {
  const type = recordingType((t) => MediaRecorder.isTypeSupported(t));
  const rec = new MediaRecorder(stream, type ? { mimeType: type } : undefined);
  const chunks: Blob[] = [];
  let cancelled = false;
  rec.ondataavailable = (e) => e.data.size && chunks.push(e.data);
  rec.onstop = () => {
    if (cancelled) return;
    const mime = rec.mimeType || type || "audio/webm";
    const blob = new Blob(chunks, { type: mime });
    if (!blob.size) return done(null);
    done({ blob, fileName: uploadName(mime), decode: async () => new AudioContext().decodeAudioData(await blob.arrayBuffer()) });
  };
  rec.start(250);
  const end = () => rec.state !== "inactive" && rec.stop();
  return {
    stop: end,
    cancel: () => {
      cancelled = true;
      end();
    },
  };
}

function sampleCapture(stream: MediaStream, done: (r: Recording | null) => void): Capture {
  const context = new AudioContext();
  const source = context.createMediaStreamSource(stream);
  const node = context.createScriptProcessor(4096, 1, 1);
  const pieces: Float32Array[] = [];
  node.onaudioprocess = (e) => pieces.push(Float32Array.from(e.inputBuffer.getChannelData(0)));
  source.connect(node);
  node.connect(context.destination);
  const finish = (deliver: boolean) => {
    node.disconnect();
    source.disconnect();
    const rate = context.sampleRate;
    void context.close();
    if (!deliver) return;
    const length = pieces.reduce((n, p) => n + p.length, 0);
    if (!length) return done(null);
    const samples = new Float32Array(length);
    let at = 0;
    for (const p of pieces) samples.set(p, (at += p.length) - p.length);
    const audio: DecodedAudio = { sampleRate: rate, numberOfChannels: 1, length, getChannelData: () => samples };
    const wav = encodeWav(audio);
    done({ blob: new Blob([wav as BlobPart], { type: "audio/wav" }), fileName: "audio.wav", decode: async () => audio });
  };
  return { stop: () => finish(true), cancel: () => finish(false) };
}

export function startCapture(stream: MediaStream, done: (r: Recording | null) => void): Capture {
  if (typeof MediaRecorder !== "undefined") {
    try {
      return mediaRecorderCapture(stream, done);
    } catch (error) {
      console.warn("[voice] MediaRecorder unavailable, recording raw samples:", error);
    }
  }
  return sampleCapture(stream, done);
}

export const canCapture = () => !!navigator.mediaDevices?.getUserMedia && (typeof MediaRecorder !== "undefined" || typeof AudioContext !== "undefined");
