// The main pane's sub-agent button: shown while a delegated run is running or failed; its menu
// lists every run of the chat, and choosing one opens its read-only transcript.
import { useState } from "react";
import { useStore } from "zustand";

import { Popover, PopoverContent, PopoverTrigger } from "../../../kit/controls/primitives";
import { Icon } from "../../../kit/icons";
import { useChatStore } from "../engine/store";
import type { SubagentRecord } from "../engine/store/run";
import { subagentCountText } from "./rules";
import { SubagentRunLabel } from "./SubagentRunLabel";
import { openSubagentTranscript } from "./threads";

const NO_RUNS: SubagentRecord[] = [];

export function SubagentMenu({ sessionId, onOpenPanel }: { sessionId: string; onOpenPanel(): void }) {
  const runs = useStore(useChatStore, (s) => s.sessionSubagents[sessionId] ?? NO_RUNS);
  const [open, setOpen] = useState(false);
  const text = subagentCountText(runs);
  if (!text) return null;
  const failed = runs.some((r) => r.status === "failed");
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <button
          aria-label={`Open sub-agent menu, ${text}`}
          title={`Sub-agents: ${text}`}
          className={`tv-subagent-button${failed ? " failed" : ""}`}
          data-subagent-menu-button
          data-failed={failed || undefined}
        >
          <Icon name="agent" />
          <span>{text}</span>
        </button>
      </PopoverTrigger>
      <PopoverContent align="end" className="tv-subagent-menu" data-subagent-menu>
        <h3>Agent tree ({runs.length})</h3>
        {runs.map((run) => (
          <button
            key={run.subagentId}
            data-subagent-run={run.subagentId}
            onClick={() => {
              setOpen(false);
              openSubagentTranscript(sessionId, run, onOpenPanel);
            }}
          >
            <SubagentRunLabel run={run} />
          </button>
        ))}
      </PopoverContent>
    </Popover>
  );
}
