// The local speech models: the registry ordered by what suits this machine, each one selected,
// downloaded or deleted through the back end, with its download's progress.
import { useEffect, useMemo, useState } from "react";
import { toast } from "sonner";

import { Badge, Button, Progress } from "../../../kit/controls/primitives";
import { Input } from "../../../kit/controls/controls";
import { Icon } from "../../../kit/icons";
import { usePreferencesStore } from "../../../platform/settings/preferences";
import { recommendFor, SPEECH_MODELS, type SpeechModel } from "../../chat";
import { errorText, writeSetting } from "../write";
import { browserSpecs, percentOf, progressView, type MachineSpecs } from "./rules";
import { speechApi, type SpeechApi } from "./speechApi";

// A count the machine could not read (0) keeps the guess.
function readSpecs(v: MachineSpecs, fallback: MachineSpecs): MachineSpecs {
  const count = (x: number, guess: number) => (x > 0 ? x : guess);
  return { ...v, totalRamGb: count(v.totalRamGb, fallback.totalRamGb), cpuCores: count(v.cpuCores, fallback.cpuCores) };
}

export function LocalModels({ api = speechApi }: { api?: SpeechApi }) {
  const active = usePreferencesStore((s) => s.localSttModelId);
  const [downloaded, setDownloaded] = useState<Set<string>>(new Set());
  const [progress, setProgress] = useState<Record<string, number | null>>({});
  const [specs, setSpecs] = useState<MachineSpecs>(() => browserSpecs());
  const [query, setQuery] = useState("");

  const reread = () =>
    api.listDownloaded().then(
      (list) => setDownloaded(new Set(list.map((m) => m.fileName))),
      () => setDownloaded(new Set()),
    );
  useEffect(() => {
    void reread();
    api.systemSpecs().then(
      (v) => setSpecs((s) => readSpecs(v, s)),
      () => {},
    );
    return api.onProgress((payload) => {
      const id = (payload as { modelId?: unknown } | null)?.modelId;
      if (typeof id === "string") setProgress((p) => ({ ...p, [id]: percentOf(payload) }));
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- read once when the page opens
  }, [api]);

  const { models, recommended } = useMemo(() => recommendFor(SPEECH_MODELS, specs.totalRamGb, specs.cpuCores, specs.hasGpu), [specs]);
  const q = query.trim().toLowerCase();
  const shown = q ? models.filter((m) => m.name.toLowerCase().includes(q) || m.registryId.toLowerCase().includes(q)) : models;
  const clear = (id: string) =>
    setProgress((p) => {
      const { [id]: _gone, ...rest } = p;
      return rest;
    });

  const download = async (m: SpeechModel) => {
    setProgress((p) => ({ ...p, [m.id]: 0 }));
    try {
      await api.download({ modelId: m.id, url: m.downloadUrl, fileName: m.fileName, registryId: m.registryId });
      await reread();
      writeSetting("localSttModelId", m.id);
      toast.success(`${m.name} downloaded and selected.`);
    } catch (error) {
      toast.error(errorText(error) || `Failed to download ${m.name}`);
    } finally {
      clear(m.id);
    }
  };
  const remove = async (m: SpeechModel) => {
    try {
      await api.remove(m.fileName);
      await reread();
      toast.success(`Removed ${m.name}`);
    } catch (error) {
      toast.error(errorText(error) || `Failed to remove ${m.name}`);
    }
  };

  return (
    <div className="tv-settings-card" data-local-models>
      <Input aria-label="Search ASR models" placeholder="Search ASR models…" value={query} onChange={(e) => setQuery(e.target.value)} />
      <div className="tv-settings-model-list">
        {shown.map((m) => {
          const isActive = m.id === active;
          const has = downloaded.has(m.fileName);
          const going = m.id in progress ? progressView(progress[m.id]) : null;
          return (
            <div key={m.id} className={`tv-settings-row${isActive ? " selected" : ""}`} data-speech-model={m.id}>
              <div className="tv-settings-row-text">
                <div className="tv-settings-row-title">
                  {m.name} {recommended.has(m.id) && <Badge variant="secondary">Recommended</Badge>}
                </div>
                <div className="tv-settings-row-description" data-speech-size>
                  {m.sizeLabel}
                </div>
                {going && <Progress value={going.bar} data-progress={going.bar} />}
              </div>
              <div className="tv-settings-row-control">
                {going ? (
                  <span className="tv-settings-status" data-progress-text>
                    {going.text}
                  </span>
                ) : (
                  <>
                    <Button size="xs" variant={isActive ? "selectable" : "outline"} onClick={() => writeSetting("localSttModelId", m.id)}>
                      {isActive ? (
                        <>
                          <Icon name="check" /> Active
                        </>
                      ) : has ? (
                        "Use"
                      ) : (
                        "Select"
                      )}
                    </Button>
                    {has ? (
                      <Button size="icon-xs" variant="ghost" aria-label={`Delete ${m.name}`} onClick={() => void remove(m)}>
                        <Icon name="trash" />
                      </Button>
                    ) : (
                      <Button size="xs" variant="outline" onClick={() => void download(m)}>
                        Download
                      </Button>
                    )}
                  </>
                )}
              </div>
            </div>
          );
        })}
      </div>
    </div>
  );
}
