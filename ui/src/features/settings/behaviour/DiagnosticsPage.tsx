// The Diagnostics & Health page: whether the native harness answers, how many MCP servers are
// configured, and a diagnostic bundle to paste into a report.
import { useEffect, useState } from "react";

import { Chip } from "../../../kit/controls/controls";
import { Button } from "../../../kit/controls/primitives";
import { isDesktopHost, Store } from "../../../platform/host";
import { STORE_FILES } from "../../../platform/localState";
import { native } from "../../../platform/native/native";
import { usePreferencesStore } from "../../../platform/settings/preferences";
import { openSettingsSection } from "../../../workspace/settingsPage";
import { GroupBox, PageFrame, Row, Section } from "../blocks";
import { diagnosticBundle } from "./rules";

const HARNESS_NAME = "Native agent harness";
type HarnessState = "checking" | "connected" | "unavailable" | "web";

function useHarnessState(): HarnessState {
  const [state, setState] = useState<HarnessState>(isDesktopHost() ? "checking" : "web");
  useEffect(() => {
    if (!isDesktopHost()) return;
    let live = true;
    native.harnessGetTelemetrySummary().then(
      () => live && setState("connected"),
      () => live && setState("unavailable"),
    );
    return () => {
      live = false;
    };
  }, []);
  return state;
}

async function configuredServerCount(): Promise<number> {
  const store = await Store.load(STORE_FILES.mcp.path);
  const servers = await store.get<Record<string, unknown>>("servers");
  return servers && typeof servers === "object" && !Array.isArray(servers) ? Object.keys(servers).length : 0;
}

function useServerCount(): number {
  const [count, setCount] = useState(0);
  useEffect(() => {
    if (!isDesktopHost()) return;
    let live = true;
    configuredServerCount().then(
      (n) => live && setCount(n),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return count;
}

export function DiagnosticsPage() {
  const harness = useHarnessState();
  const servers = useServerCount();
  const redact = usePreferencesStore((s) => s.redactSecretsInLogs);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1800);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = async () => {
    const text = diagnosticBundle(
      {
        desktop: isDesktopHost(),
        nativeHarness: harness === "connected",
        userAgent: navigator.userAgent,
        mcpServerCount: servers,
        redactSecretsInLogs: redact,
      },
      new Date(),
    );
    try {
      await navigator.clipboard.writeText(text);
      setCopied(true);
    } catch {
      // The clipboard may be refused; there is nothing to tell the user beyond the unchanged label.
    }
  };

  const chip = harness === "connected" ? "Connected" : harness === "unavailable" ? "Unavailable" : harness === "web" ? "Web Preview" : "Checking…";
  return (
    <PageFrame
      title="Diagnostics & Health"
      description={`Health of the ${HARNESS_NAME.toLowerCase()} and its subsystems, and an export of redacted diagnostic snapshots for support.`}
    >
      <Section title="Runtime Status">
        <GroupBox>
          <Row
            rowKey="harness-status"
            title={HARNESS_NAME}
            description="Local tool execution, streaming loop, and sandbox enforcement."
            control={<Chip tone={harness === "connected" ? "emerald" : "neutral"} label={chip} />}
          />
          <Row
            rowKey="mcp-health"
            title="MCP Servers Configured"
            description="Active Model Context Protocol servers registered in the workspace."
            value={`${servers} →`}
            onClick={() => openSettingsSection("mcp")}
          />
        </GroupBox>
      </Section>
      <Section title="Troubleshooting">
        <GroupBox>
          <Row
            rowKey="copy-diagnostics"
            title="Copy diagnostic bundle"
            description={redact ? "Copies runtime & subsystem metadata with secrets redacted." : "Copies runtime & subsystem metadata."}
            control={
              <Button size="xs" variant="outline" onClick={() => void copy()}>
                {copied ? "Copied" : "Copy JSON"}
              </Button>
            }
          />
          <Row
            rowKey="storage-link"
            title="Manage local cache & snapshots"
            description="Inspect disk usage or clear old session snapshots."
            value="Storage →"
            onClick={() => openSettingsSection("storage")}
          />
        </GroupBox>
      </Section>
    </PageFrame>
  );
}
