// The Storage page: the snapshot cache with its clearing, and the local speech weights.
import { useCallback, useEffect, useRef, useState } from "react";

import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../../../kit/controls/controls";
import { Button } from "../../../kit/controls/primitives";
import { isDesktopHost } from "../../../platform/host";
import { native } from "../../../platform/native";
import type { DownloadedSttModel } from "../../../platform/native/replies/audio";
import type { CacheStats } from "../../../platform/native/replies/snapshot";
import { GroupBox, PageFrame, Row, Section } from "../blocks";
import { speechApi } from "../voice/speechApi";
import { errorText } from "../write";
import { cacheSummary, clearedMessage, counted, formatSize } from "./rules";

type CacheView = { state: "loading" } | { state: "failed"; error: string } | { state: "loaded"; stats: CacheStats };

function SnapshotCache() {
  const [view, setView] = useState<CacheView>({ state: "loading" });
  const [clearing, setClearing] = useState(false);
  const [notice, setNotice] = useState<{ text: string; failed?: boolean } | null>(null);
  const [asking, setAsking] = useState(false);
  // Only the newest load or clear may change what shows.
  const latest = useRef(0);

  const load = useCallback(async () => {
    const ticket = ++latest.current;
    setView({ state: "loading" });
    try {
      const stats = await native.gitSnapshotCacheStats();
      if (ticket === latest.current) setView({ state: "loaded", stats });
    } catch (error) {
      if (ticket === latest.current) setView({ state: "failed", error: errorText(error) || "Could not load the snapshot cache." });
    }
  }, []);

  useEffect(() => {
    void load();
    return () => {
      latest.current += 1;
    };
  }, [load]);

  const clear = async () => {
    const ticket = ++latest.current;
    setClearing(true);
    setNotice(null);
    try {
      const result = await native.gitSnapshotClearCache();
      if (ticket !== latest.current) return;
      setNotice({ text: clearedMessage(result) });
      void load();
    } catch (error) {
      if (ticket === latest.current)
        setNotice({ text: `The snapshot cache could not be cleared. ${errorText(error) || "Could not clear the snapshot cache."}`, failed: true });
    } finally {
      setClearing(false);
    }
  };

  const empty = view.state === "loaded" && view.stats.bytes === 0 && view.stats.repos === 0;
  const body =
    view.state === "loading" ? (
      "Loading snapshot cache…"
    ) : view.state === "failed" ? (
      <>
        The snapshot cache could not be loaded. {view.error}{" "}
        <Button size="xs" variant="link" onClick={() => void load()}>
          Retry
        </Button>
      </>
    ) : empty ? (
      <>
        No snapshots cached.
        <br />
        Snapshots appear here after Torvanel takes a Git shadow snapshot for diff or rollback.
      </>
    ) : (
      <>
        <span data-testid="snapshot-summary">{cacheSummary(view.stats)}</span>
        <br />
        Stored locally on this machine; snapshots with a pending review are never cleared.
      </>
    );
  const disabled = clearing || view.state !== "loaded" || view.stats.bytes === 0;
  return (
    <Section title="Snapshot cache">
      <GroupBox>
        <Row
          stacked
          rowKey="storage-cache"
          title="Snapshot cache"
          description={
            <>
              {body}
              {notice && (
                <span className={notice.failed ? "tv-settings-error" : "tv-settings-notice"} role="status">
                  {notice.text}
                </span>
              )}
            </>
          }
          control={
            <Button size="xs" variant="destructive" disabled={disabled} onClick={() => setAsking(true)}>
              {clearing ? "Clearing…" : "Clear snapshot cache"}
            </Button>
          }
        />
      </GroupBox>
      <AlertDialog open={asking} onOpenChange={setAsking}>
        <AlertDialogContent>
          <AlertDialogHeader>
            <AlertDialogTitle>Clear snapshot cache?</AlertDialogTitle>
            <AlertDialogDescription>
              This deletes cached Git shadow snapshots for workspaces without a pending review. Snapshots with a pending review are preserved. This action
              cannot be undone.
            </AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel>Cancel</AlertDialogCancel>
            <AlertDialogAction variant="destructive" onClick={() => void clear()}>
              Clear snapshots
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </Section>
  );
}

function SpeechWeights() {
  const [models, setModels] = useState<DownloadedSttModel[] | null>(null);
  useEffect(() => {
    if (!isDesktopHost()) return;
    let live = true;
    speechApi
      .listDownloaded()
      .then((list) => live && setModels(list))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  const total = (models ?? []).reduce((sum, m) => sum + m.sizeBytes, 0);
  return (
    <Section title="Local Speech Models">
      <GroupBox>
        <Row
          title="Downloaded STT Weights"
          description={`${formatSize(total)} across ${counted(models?.length ?? 0, "model")} stored locally for offline dictation.`}
        />
      </GroupBox>
    </Section>
  );
}

export function StoragePage() {
  return (
    <PageFrame title="Storage" description="What Torvanel keeps on this machine, and how to reclaim it.">
      <SnapshotCache />
      <SpeechWeights />
    </PageFrame>
  );
}
