// The composer's model picker: a searchable list (Auto, Max, then one group per provider) in a
// popover; choosing a model opens its effort view.
import { Command } from "cmdk";
import { useMemo, useState } from "react";
import { useStore } from "zustand";

import { Popover, PopoverContent, PopoverTrigger } from "../../../kit/controls/primitives";
import { configuredEndpointModels, ENDPOINT_GROUP, extraModelList, MODEL_CATALOGUE } from "../engine/models/catalogue";
import { usePreferencesStore } from "../../../platform/settings/preferences";
import type { CustomEndpoint } from "../../../platform/settings/schema";
import { useChatStore } from "../engine/store";
import { EffortSlider } from "./EffortSlider";
import { choose, effortLabelOf, groupByProvider, levelLabel, pickerEntries, providerOf, shownValue, type EffortLevel, type PickerEntry } from "./rules";

// The registry's models as picker entries (the catalogue's own Auto and Max rows stand for the
// modes), then one entry per configured custom endpoint.
function registryModels(endpoints: readonly CustomEndpoint[]) {
  const listed = [...MODEL_CATALOGUE, ...extraModelList()]
    .filter((m) => m.id !== "torvanel-auto" && m.id !== "torvanel-max")
    .map((m) => ({ id: m.id, label: m.label }));
  return [...listed, ...configuredEndpointModels(endpoints).map((m) => ({ id: m.id, label: m.label, provider: ENDPOINT_GROUP }))];
}

// Rows whose id, name, badge or provider contain the search text.
const containsFilter = (value: string, search: string, keywords?: string[]) => {
  const q = search.trim().toLowerCase();
  return !q || [value, ...(keywords ?? [])].some((k) => k.toLowerCase().includes(q)) ? 1 : 0;
};

export function ModelPicker({ sessionId }: { sessionId: string | null }) {
  const modelMode = useStore(useChatStore, (s) => s.modelMode);
  const selectedModelId = useStore(useChatStore, (s) => s.selectedModelId);
  const sessionModel = useStore(useChatStore, (s) => s.sessionModel);
  const levels = useStore(useChatStore, (s) => s.modelThinkingLevels);
  const endpoints = usePreferencesStore((s) => s.customEndpoints);
  const entries = useMemo(() => pickerEntries(registryModels(endpoints ?? [])), [endpoints]);
  const [open, setOpen] = useState(false);
  const [effortFor, setEffortFor] = useState<PickerEntry | null>(null);
  const value = shownValue({ modelMode, selectedModelId, sessionModel }, sessionId);
  const selected = entries.find((e) => e.id === value);
  const level = selected ? levels[selected.id] : undefined;
  const levelName = level && level !== "default" ? levelLabel(level as EffortLevel) : null;
  const name = selected ? selected.label + (levelName ? ` · ${levelName}` : "") : null;

  const pick = (entry: PickerEntry) => {
    choose(entry.id, sessionId, useChatStore.getState());
    if (entry.id === "auto" || entry.id === "max") setOpen(false);
    else setEffortFor(entry);
  };
  const row = (e: PickerEntry) => (
    <Command.Item key={e.id} value={e.id} keywords={[e.label, e.badge ?? "", providerOf(e)]} onSelect={() => pick(e)} data-model-option={e.id}>
      <span className="tv-model-name">{e.label}</span>
      {e.badge && <span className="tv-model-badge">{e.badge}</span>}
      {e.id !== "auto" && e.id !== "max" && <span className="tv-model-effort">{effortLabelOf(levels, e.id)}</span>}
    </Command.Item>
  );

  return (
    <Popover
      open={open}
      onOpenChange={(o) => {
        setOpen(o);
        if (!o) setEffortFor(null);
      }}
    >
      <PopoverTrigger asChild>
        <button
          type="button"
          className="tv-model-trigger"
          data-model-trigger
          aria-label={name ? `Model: ${name}` : "Select model"}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown" || e.key === "ArrowUp") {
              e.preventDefault();
              setOpen(true);
            }
          }}
        >
          {name ?? "Select model"}
        </button>
      </PopoverTrigger>
      <PopoverContent className="tv-model-popover" align="start" side="top" data-model-picker>
        {effortFor ? (
          <EffortSlider
            embedded
            value={(levels[effortFor.id] as EffortLevel | undefined) ?? "default"}
            lang={navigator.language}
            onValueChange={(l) => useChatStore.getState().setModelThinkingLevel(effortFor.id, l)}
            onCommit={() => choose(effortFor.id, sessionId, useChatStore.getState())}
            header={
              <div className="tv-effort-view-head" data-effort-view={effortFor.id}>
                <button type="button" aria-label="Back" onClick={() => setEffortFor(null)}>
                  ←
                </button>
                <span>{effortFor.label}</span>
              </div>
            }
          />
        ) : (
          <Command label="Models" loop filter={containsFilter}>
            <Command.Input placeholder="Search models..." autoFocus data-model-search />
            <Command.List>
              <Command.Empty>No models found.</Command.Empty>
              <Command.Group>{entries.filter((e) => e.id === "auto" || e.id === "max").map(row)}</Command.Group>
              <Command.Separator />
              {groupByProvider(entries).map((g) => (
                <Command.Group key={g.provider} heading={g.provider}>
                  {g.entries.map(row)}
                </Command.Group>
              ))}
            </Command.List>
          </Command>
        )}
      </PopoverContent>
    </Popover>
  );
}
