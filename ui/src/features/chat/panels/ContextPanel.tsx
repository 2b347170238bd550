// The "Session Context" side panel: what the active chat costs and how full its context is,
// with a button to compact it. Every missing value shows "—".
import { useEffect, useState } from "react";
import { useStore } from "zustand";

import { now } from "../../../platform/clock";
import { usePreferencesStore } from "../../../platform/settings/preferences";
import type { CustomEndpoint } from "../../../platform/settings/schema";
import { catalogueEntry, contextLimitFor, customEndpointIdOf, isKnownModelId, providerInfo } from "../engine/models/catalogue";
import { requestCompaction } from "../engine/runtime";
import { useChatMessages } from "../engine/runtime/useChatMessages";
import { useChatStore } from "../engine/store";
import { providerForModelId } from "../engine/store/models";
import { defaultAgentMeta, formatMoney, formatTokens, ledgerTotals } from "../engine/store/run";
import { contextUsed, durationText, lastActivityText, usedPercent } from "./contextRules";
import "./panels.css";

const DASH = "—";
const ACTIVITY_TICK_MS = 30_000;

function Row({ label, value }: { label: string; value: string }) {
  return (
    <div className="tv-ctx-row" data-ctx-row={label}>
      <span>{label}</span>
      <span>{value}</span>
    </div>
  );
}

function providerLabel(modelId: string): string {
  if (customEndpointIdOf(modelId) !== null) return "OpenAI Compatible";
  return providerInfo(providerForModelId(modelId))?.label ?? modelId;
}

function compactionText(result: Awaited<ReturnType<typeof requestCompaction>>): string {
  if (result.status === "accepted") return "Compaction requested; runs before the next model call.";
  if (result.status === "no-session") return "No live agent session yet — send a prompt first.";
  if (result.status === "skipped") return `Compaction skipped: ${result.reason}`;
  return `Compaction failed: ${result.message}`;
}

export function ContextPanel({ sessionId: given }: { sessionId?: string | null }) {
  const activeId = useStore(useChatStore, (s) => s.activeSessionId);
  const sessionId = given ?? activeId;
  const session = useStore(useChatStore, (s) => s.sessions.find((x) => x.id === sessionId) ?? null);
  const meta = useStore(useChatStore, (s) => (sessionId ? s.sessionAgentMeta[sessionId] : undefined)) ?? defaultAgentMeta();
  const ledger = useStore(useChatStore, (s) => (sessionId ? s.ledgers[sessionId] : undefined)) ?? [];
  const selected = useStore(useChatStore, (s) => s.selectedModelId);
  const prefs = usePreferencesStore((s) => s as unknown as { customEndpoints?: CustomEndpoint[]; openaiCompatibleContextLimit?: number });
  const { messages } = useChatMessages(sessionId ?? null);
  const [compaction, setCompaction] = useState<{ busy: boolean; text: string | null }>({ busy: false, text: null });
  // "Last activity" is relative to now, so the panel redraws while it stays open.
  const [, tick] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => tick((n) => n + 1), ACTIVITY_TICK_MS);
    return () => clearInterval(timer);
  }, []);

  // The back end may report a provider's own model name; the page's model id is then the chosen one.
  const modelId = meta.lastModelId && isKnownModelId(meta.lastModelId, prefs.customEndpoints ?? []) ? meta.lastModelId : selected;
  const limit = contextLimitFor(modelId, { customEndpoints: prefs.customEndpoints, openaiCompatibleContextLimit: prefs.openaiCompatibleContextLimit });
  const used = contextUsed(meta.lastInputTokens, messages);
  const percent = usedPercent(used, limit);
  const t = meta.tokens;
  const last = ledger.at(-1);
  const skipped = (meta.compactionSkippedNotice as { reason?: unknown } | null)?.reason;

  const compact = async () => {
    if (!sessionId) return;
    setCompaction({ busy: true, text: null });
    const result = await requestCompaction(sessionId).catch((e: unknown) => ({ status: "failed" as const, message: String(e) }));
    setCompaction({ busy: false, text: compactionText(result) });
  };

  return (
    <div className="tv-context-panel" data-context-panel>
      <h2>Session Context</h2>
      <section>
        <h3>Session</h3>
        <Row label="Name" value={session?.title || DASH} />
        <Row label="Created" value={session ? new Date(session.createdAt).toLocaleString() : DASH} />
        <Row label="Last activity" value={lastActivityText(session?.updatedAt, now())} />
        <Row label="Duration" value={session ? durationText(session.updatedAt - session.createdAt) : DASH} />
      </section>
      <section>
        <h3>Model</h3>
        <Row label="Provider" value={modelId ? providerLabel(modelId) : DASH} />
        <Row label="Model" value={modelId ? (catalogueEntry(modelId)?.label ?? modelId) : DASH} />
        <Row label="Context limit" value={formatTokens(limit)} />
      </section>
      <section>
        <h3>Usage</h3>
        <Row label="Total tokens" value={formatTokens(t.inputTokens + t.outputTokens)} />
        <div
          className="tv-ctx-bar"
          role="meter"
          aria-label="Context used"
          aria-valuenow={percent}
          aria-valuemin={0}
          aria-valuemax={100}
          data-context-percent={percent}
        >
          <div style={{ width: `${percent}%` }} />
        </div>
        <div className="tv-ctx-row">
          <span>{percent} %</span>
          <span data-context-used>
            {formatTokens(used)} / {formatTokens(limit)}
          </span>
        </div>
        <button type="button" onClick={() => void compact()} disabled={compaction.busy || !sessionId}>
          {compaction.busy ? "Requesting compaction…" : "Compact context"}
        </button>
        {compaction.text ? <p data-compaction-note>{compaction.text}</p> : typeof skipped === "string" && <p>Last compaction skipped: {skipped}</p>}
        <Row label="Input" value={formatTokens(t.inputTokens)} />
        <Row label="Output" value={formatTokens(t.outputTokens)} />
        <Row label="Reasoning" value={formatTokens(t.reasoningTokens)} />
        <Row label="Cache read" value={formatTokens(t.cachedInputTokens)} />
        <Row label="Cache write" value={formatTokens(t.cacheWriteTokens)} />
      </section>
      <section>
        <h3>Messages</h3>
        <Row label="Total" value={String(messages.length)} />
        <Row label="User" value={String(messages.filter((m) => m.role === "user").length)} />
        <Row label="Assistant" value={String(messages.filter((m) => m.role === "assistant").length)} />
      </section>
      <section>
        <h3>Cost</h3>
        <Row label="Total cost" value={formatMoney(ledgerTotals(ledger).costUsd)} />
        {last ? (
          <Row
            label="Last run"
            value={`${catalogueEntry(last.model)?.label ?? last.model} · ${formatTokens(last.inputTokens)} in · ${formatTokens(last.outputTokens)} out · ${formatTokens(last.reasoningTokens)} reasoning · ${formatTokens(last.cacheReadTokens)} cache read · ${formatTokens(last.cacheWriteTokens)} cache write · ${formatMoney(last.costUsd)}`}
          />
        ) : (
          sessionId && <p>No completed runs recorded.</p>
        )}
      </section>
    </div>
  );
}
