// The Voice & Speech page: how dictation captures speech, which engine transcribes it, and
// whether a language model cleans the transcript up.
import { useEffect, useMemo, useState } from "react";

import { Button } from "../../../kit/controls/primitives";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue, Switch, Textarea } from "../../../kit/controls/controls";
import { usePreferencesStore } from "../../../platform/settings/preferences";
import { DEFAULT_CLEANUP_PROMPT } from "../../../platform/settings/schema";
import { GroupBox, PageFrame, Row, Section } from "../blocks";
import { BlurField } from "../models/fields";
import { useProviderKeys } from "../models/keysState";
import { writeSetting } from "../write";
import { ENGINE_DESCRIPTIONS, SPEECH_ENGINE_CHOICES } from "./engines";
import { LocalModels } from "./LocalModels";
import { cleanupGroups, currentCleanupEntry } from "./rules";
import { providerInfo, providerNeedsKey, type ProviderId } from "../../chat";

function DictationSection() {
  const mode = usePreferencesStore((s) => s.voiceMode);
  const autoSend = usePreferencesStore((s) => s.voiceAutoSend);
  return (
    <Section title="Dictation" description="How the microphone button captures and sends speech.">
      <GroupBox>
        <Row
          rowKey="voice-mode"
          title="Activation mode"
          description="Click once to start/stop, or hold the mic button to talk."
          control={(
            [
              ["toggle", "Toggle"],
              ["push-to-talk", "Push-to-Talk"],
            ] as const
          ).map(([id, label]) => (
            <Button
              key={id}
              size="xs"
              variant={mode === id ? "selectable" : "outline"}
              aria-pressed={mode === id}
              onClick={() => writeSetting("voiceMode", id)}
            >
              {label}
            </Button>
          ))}
        />
        <Row
          rowKey="voice-auto-send"
          title="Auto-send after dictation"
          description="Submit the cleaned transcript immediately when recording stops."
          control={<Switch checked={autoSend} aria-label="Auto-send after dictation" onCheckedChange={(v) => writeSetting("voiceAutoSend", v)} />}
        />
      </GroupBox>
    </Section>
  );
}

function EngineSection() {
  const provider = usePreferencesStore((s) => s.sttProvider);
  const groq = usePreferencesStore((s) => s.groqSttModel);
  const whisper = usePreferencesStore((s) => s.whispercppBaseURL);
  return (
    <Section title="Voice input & Speech-to-Text">
      <GroupBox>
        <Row
          stacked
          title="STT Mode"
          description={ENGINE_DESCRIPTIONS[provider]}
          control={
            <Select value={provider} onValueChange={(v) => writeSetting("sttProvider", v)}>
              <SelectTrigger size="sm" aria-label="STT Mode">
                <SelectValue />
              </SelectTrigger>
              <SelectContent>
                {SPEECH_ENGINE_CHOICES.map((e) => (
                  <SelectItem key={e.id} value={e.id}>
                    {e.label}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
          }
        />
        {provider === "local" && <LocalModels />}
        {provider === "groq" && (
          <BlurField
            label="Model"
            value={groq}
            placeholder="whisper-large-v3-turbo"
            commit={(t) => t.trim() !== groq && writeSetting("groqSttModel", t.trim())}
          />
        )}
        {provider === "whispercpp" && (
          <BlurField
            label="Base URL"
            value={whisper}
            placeholder="http://127.0.0.1:8080"
            commit={(t) => t.trim() !== whisper && writeSetting("whispercppBaseURL", t.trim())}
          />
        )}
      </GroupBox>
    </Section>
  );
}

function CleanupSection() {
  const prefs = usePreferencesStore();
  const keys = useProviderKeys((s) => s.keys);
  const enabled = prefs.sttCleanupEnabled;
  const prompt = prefs.sttCleanupPrompt;
  const groups = useMemo(() => cleanupGroups(keys, prefs), [keys, prefs]);
  const current = currentCleanupEntry(prefs.sttCleanupProvider, prefs.sttCleanupModelId, groups);
  const cleanupProvider = prefs.sttCleanupProvider;
  const missingKey = enabled && providerNeedsKey(cleanupProvider) && !keys[cleanupProvider as ProviderId];
  const [text, setText] = useState(prompt);
  useEffect(() => setText(prompt), [prompt]);
  return (
    <Section title="AI Transcript Cleanup" description="Automatically fix punctuation, grammar, and filler words after transcription using any AI model.">
      <GroupBox>
        <Row
          title="AI Transcript Cleanup"
          control={<Switch checked={enabled} aria-label="AI Transcript Cleanup" onCheckedChange={(v) => writeSetting("sttCleanupEnabled", v)} />}
        />
        <Row
          title="Cleanup Model"
          disabled={!enabled}
          control={
            <Select
              disabled={!enabled}
              value={current?.id}
              onValueChange={(id) => {
                const entry = groups.flatMap((g) => g.entries).find((e) => e.id === id);
                if (!entry) return;
                writeSetting("sttCleanupProvider", entry.provider);
                writeSetting("sttCleanupModelId", entry.id);
              }}
            >
              <SelectTrigger size="sm" aria-label="Cleanup Model" data-cleanup-model>
                <SelectValue placeholder="Select a model" />
              </SelectTrigger>
              <SelectContent>
                {groups.map((g) =>
                  g.entries.map((e, i) => (
                    <SelectItem key={e.id} value={e.id}>
                      {i === 0 ? `${g.label}${g.noKey ? " · no key" : ""} — ` : ""}
                      {e.label}
                    </SelectItem>
                  )),
                )}
              </SelectContent>
            </Select>
          }
        />
        {missingKey && (
          <p className="tv-settings-status error">
            No API key configured for {providerInfo(cleanupProvider)?.label ?? cleanupProvider}. Add one below or choose another provider.
          </p>
        )}
        {enabled && (
          <Row
            stacked
            title="Cleanup Instructions"
            control={
              <>
                <Textarea
                  rows={3}
                  aria-label="Cleanup Instructions"
                  placeholder={DEFAULT_CLEANUP_PROMPT}
                  value={text}
                  onChange={(e) => setText(e.target.value)}
                  onBlur={() => text !== prompt && writeSetting("sttCleanupPrompt", text)}
                />
                {text !== DEFAULT_CLEANUP_PROMPT && (
                  <Button
                    variant="link"
                    size="xs"
                    onClick={() => {
                      setText(DEFAULT_CLEANUP_PROMPT);
                      writeSetting("sttCleanupPrompt", DEFAULT_CLEANUP_PROMPT);
                    }}
                  >
                    Reset default
                  </Button>
                )}
              </>
            }
          />
        )}
      </GroupBox>
    </Section>
  );
}

export function VoicePage() {
  const loaded = useProviderKeys((s) => s.loaded);
  useEffect(() => void useProviderKeys.getState().load(), []);
  return (
    <PageFrame title="Voice & Speech" description="Microphone dictation mode, local/cloud speech-to-text models, and AI transcript cleanup.">
      <DictationSection />
      {loaded && <EngineSection />}
      <CleanupSection />
    </PageFrame>
  );
}
