// The composer's dictation: record, transcribe with the chosen engine, optionally clean up,
// and hand the text over; the browser's own recognition where no engine is ready.
import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { useStore } from "zustand";

import { apiBase } from "../../../platform/apiBase";
import { native } from "../../../platform/native/native";
import { usePreferencesStore } from "../../../platform/settings/preferences";
import { cleanupTranscript } from "../engine/models/cleanupTranscript";
import { getAccountToken } from "../engine/models/keys";
import { loopbackNoRedirectFetch, publicProxyFetch } from "../engine/models/proxyFetch";
import { useChatStore } from "../engine/store";
import { speechModel } from "./catalogue";
import { useDevicePermissions } from "./devicePermissions";
import { PROVIDER_LABELS, planStart, type SttProvider } from "./providers";
import { transcribeRecording } from "./transcribe";
import { canCapture, startCapture, type Capture } from "./capture";

export type VoiceState = "idle" | "recording" | "transcribing";
const BLOCKED = [
  "Microphone Access Blocked",
  "Your browser or system settings are blocking microphone access. Set Microphone to 'Allow' in your browser/system settings.",
] as const;

type Recognition = { lang: string; continuous: boolean; interimResults: boolean; start(): void; stop(): void; abort(): void } & Record<string, unknown>;
const recognitionClass = () => {
  const w = window as unknown as { SpeechRecognition?: new () => Recognition; webkitSpeechRecognition?: new () => Recognition };
  return w.SpeechRecognition ?? w.webkitSpeechRecognition ?? null;
};
const canRecord = canCapture;

function openError(error: unknown): string {
  const name = (error as { name?: string } | null)?.name ?? "";
  if (name === "NotAllowedError" || name === "PermissionDeniedError") return "blocked";
  if (name === "NotFoundError") return "No microphone found. Please connect a microphone.";
  if (name === "NotReadableError" || name === "TrackStartError") return "Microphone is busy or unavailable.";
  return "Microphone access failed";
}

export function useVoice(onText: (text: string) => void) {
  const prefs = usePreferencesStore();
  const keys = useStore(useChatStore, (s) => s.apiKeys);
  const provider = (prefs.sttProvider || "local") as SttProvider;
  const [state, setState] = useState<VoiceState>("idle");
  const [downloaded, setDownloaded] = useState<string[]>([]);
  const recorder = useRef<Capture | null>(null);
  const stream = useRef<MediaStream | null>(null);
  const recognition = useRef<Recognition | null>(null);
  const starting = useRef(false);
  const cancelled = useRef(false);
  const onTextRef = useRef(onText);
  onTextRef.current = onText;

  const localFile = speechModel(prefs.localSttModelId)?.fileName ?? null;
  useEffect(() => {
    if (provider !== "local") return;
    native
      .audioListDownloadedSttModels()
      .then((list) => setDownloaded(list.map((m) => m.fileName)))
      .catch(() => setDownloaded([]));
  }, [provider, prefs.localSttModelId]);
  const readiness = {
    provider,
    signedIn: !!getAccountToken(),
    keys: { openai: keys.openai, groq: keys.groq },
    localModelDownloaded: !!localFile && downloaded.includes(localFile),
  };
  const browser = !!recognitionClass();
  const supported = (canRecord() && planStart(readiness, { record: true, browser: false }).path === "record") || browser;

  const release = () => {
    stream.current?.getTracks().forEach((t) => t.stop());
    stream.current = null;
  };

  const deliver = useCallback(async (raw: string) => {
    let text = raw.trim();
    const p = usePreferencesStore.getState();
    if (text && p.sttCleanupEnabled && p.sttCleanupModelId) {
      try {
        text = (
          await cleanupTranscript({
            text,
            modelId: p.sttCleanupModelId,
            apiKeys: useChatStore.getState().apiKeys,
            customPrompt: p.sttCleanupPrompt,
            factoryOptions: p,
          })
        ).trim();
      } catch (error) {
        console.warn("stt.cleanup failed, using raw transcript:", error);
        toast.warning("AI transcript cleanup failed; using raw transcript.");
      }
    }
    if (text) onTextRef.current(text);
  }, []);

  const startBrowser = () => {
    const Ctor = recognitionClass();
    if (!Ctor) return toast.error("Web Speech API unavailable");
    const r = new Ctor();
    r.lang = "en-US";
    r.continuous = true;
    r.interimResults = true;
    r.onresult = (e: { resultIndex: number; results: ArrayLike<{ isFinal: boolean; 0: { transcript: string } }> }) => {
      let text = "";
      for (let i = e.resultIndex; i < e.results.length; i++) if (e.results[i].isFinal) text += e.results[i][0].transcript + " ";
      if (text.trim()) void deliver(text);
    };
    r.onerror = (e: { error: string }) => {
      if (e.error === "not-allowed") useDevicePermissions.getState().showBlockedNotice("microphone", BLOCKED[0], BLOCKED[1]);
      else if (e.error === "network" || e.error === "service-not-allowed")
        toast.error(
          `Browser speech recognition is unavailable here. Add a ${PROVIDER_LABELS[provider]} API key or select another provider in Settings → Voice & Speech.`,
        );
      else if (e.error === "audio-capture") toast.error("No microphone detected or microphone is in use.");
      else if (e.error !== "no-speech") toast.error(`Voice input error: ${e.error}`);
      setState("idle");
    };
    r.onend = () => setState("idle");
    recognition.current = r;
    r.start();
    setState("recording");
  };

  const start = useCallback(async () => {
    if (state !== "idle" || starting.current) return;
    const plan = planStart(readiness, { record: canRecord(), browser: !!recognitionClass() });
    if (plan.path === "error" && plan.message.startsWith("Voice input is not supported")) return void toast.error(plan.message);
    starting.current = true;
    cancelled.current = false;
    try {
      if (!(await useDevicePermissions.getState().requestPermission("microphone"))) return;
      if (plan.path === "error") return void toast.error(plan.message);
      if (plan.path === "browser") return startBrowser();
      let media: MediaStream;
      try {
        media = await navigator.mediaDevices.getUserMedia({ audio: true });
      } catch (error) {
        const message = openError(error);
        if (message === "blocked") useDevicePermissions.getState().showBlockedNotice("microphone", BLOCKED[0], BLOCKED[1]);
        else toast.error(message);
        return;
      }
      if (cancelled.current) return media.getTracks().forEach((t) => t.stop());
      stream.current = media;
      recorder.current = startCapture(media, (recording) => {
        recorder.current = null;
        release();
        if (!recording) {
          toast.error("No audio was captured. Check your microphone.");
          return setState("idle");
        }
        setState("transcribing");
        const p = usePreferencesStore.getState();
        transcribeRecording(provider, recording, {
          fetch: provider === "whispercpp" ? loopbackNoRedirectFetch : publicProxyFetch,
          cloudBase: apiBase(),
          accountToken: getAccountToken(),
          keys: { openai: useChatStore.getState().apiKeys.openai, groq: useChatStore.getState().apiKeys.groq },
          groqModel: p.groqSttModel,
          whispercppBaseURL: p.whispercppBaseURL,
          localFileName: localFile,
          transcribeLocal: (wavBase64, fileName) => native.audioTranscribeLocal(wavBase64, fileName),
        })
          .then(deliver)
          .catch((error: unknown) => toast.error(error instanceof Error && error.message ? error.message : "Transcription failed"))
          .finally(() => setState("idle"));
      });
      setState("recording");
    } catch (error) {
      // A recorder the engine refuses to build or start.
      release();
      recorder.current = null;
      toast.error(error instanceof Error && error.message ? `Recording failed: ${error.message}` : "Recording failed");
      setState("idle");
    } finally {
      starting.current = false;
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the plan reads this render's settings
  }, [state, provider, localFile, downloaded, keys, deliver]);

  const stop = useCallback(() => {
    if (recognition.current) {
      recognition.current.stop();
      recognition.current = null;
      setState("idle");
      return;
    }
    if (starting.current) cancelled.current = true;
    recorder.current?.stop();
  }, []);

  useEffect(
    () => () => {
      cancelled.current = true;
      recognition.current?.abort();
      recorder.current?.cancel();
      stream.current?.getTracks().forEach((t) => t.stop());
    },
    [],
  );

  return { state, recording: state === "recording", transcribing: state === "transcribing", start, stop, supported, hasKey: supported, sttProvider: provider };
}

export type Voice = ReturnType<typeof useVoice>;
