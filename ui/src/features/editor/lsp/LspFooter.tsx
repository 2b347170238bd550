// The editor's footer: the language server that serves this file, its state (running,
// failed with the reason, not found with the install hint), "Enable" and "Dismiss", and the
// file's diagnostics counts.
import { openUrl } from "../../../platform/host/plugins/opener";
import { usePreferencesStore } from "../../../platform/settings/preferences";
import { setPreference } from "../../../platform/settings/store";
import { lspManager } from "./manager";
import { bumpGeneration, diagnosticsStore, lspStore } from "./store";

function setActivation(presetId: string, value: "enabled" | "dismissed"): void {
  const next = { ...(usePreferencesStore.getState().lspActivation ?? {}), [presetId]: value };
  usePreferencesStore.setState({ lspActivation: next });
  void setPreference("lspActivation", next).catch((e: unknown) => console.warn("[lsp] could not save the activation", e));
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function LspFooter({ path }: { path: string }) {
  const activations = usePreferencesStore((s) => s.lspActivation);
  usePreferencesStore((s) => s.lspCustomServers);
  const preset = lspManager.presetFor(path);
  const activation = preset ? activations?.[preset.id] : undefined;
  const detected = lspStore((s) => (preset && Object.hasOwn(s.detected, preset.command) ? s.detected[preset.command] : undefined));
  const failed = lspStore((s) => (preset ? s.failed[preset.id] : undefined));
  const status = lspStore((s) => {
    if (!preset) return undefined;
    const mine = Object.values(s.sessions).filter((x) => x.presetId === preset.id);
    return mine.find((x) => path.startsWith(`${x.root}/`))?.status ?? mine[0]?.status;
  });
  const counts = diagnosticsStore((s) => s.byPath[path]);
  if (!preset) return null;

  let state: string;
  if (activation !== "enabled") state = activation === "dismissed" ? "dismissed" : "off";
  else if (failed) state = "failed";
  else if (detected === null) state = "not found";
  else state = status ?? "starting";

  return (
    <div className="tv-editor-footer" data-lsp-preset={preset.id} data-lsp-state={state}>
      <span className="tv-editor-footer-server">{preset.name}</span>
      {state === "off" || state === "dismissed" ? (
        <>
          <span className="tv-editor-footer-state">{state === "off" ? "Language server off" : "Language server dismissed"}</span>
          <button type="button" data-lsp-enable onClick={() => setActivation(preset.id, "enabled")}>
            Enable
          </button>
          {state === "off" && (
            <button type="button" data-lsp-dismiss onClick={() => setActivation(preset.id, "dismissed")}>
              Dismiss
            </button>
          )}
        </>
      ) : (
        <>
          <span className="tv-editor-footer-state" title={failed}>
            {state === "failed" ? `failed: ${failed}` : state}
          </span>
          {state === "not found" && preset.install && (
            <span className="tv-editor-footer-install">
              {preset.install.command && <code>{preset.install.command}</code>}
              {preset.install.docsUrl && (
                <a
                  href={preset.install.docsUrl}
                  onClick={(e) => {
                    e.preventDefault();
                    void openUrl(preset.install?.docsUrl ?? "").catch(() => {});
                  }}
                >
                  Documentation
                </a>
              )}
            </span>
          )}
          {state === "failed" && (
            <button
              type="button"
              data-lsp-retry
              onClick={() =>
                void lspManager.stopPreset(preset.id).then(() => {
                  lspStore.setState((s) => {
                    const { [preset.id]: _cleared, ...rest } = s.failed;
                    return { failed: rest };
                  });
                  bumpGeneration(preset.id);
                })
              }
            >
              Retry
            </button>
          )}
          {(state === "not found" || state === "failed") && (
            <button type="button" data-lsp-dismiss onClick={() => setActivation(preset.id, "dismissed")}>
              Dismiss
            </button>
          )}
        </>
      )}
      {counts && (counts.errors > 0 || counts.warnings > 0) && (
        <span className="tv-editor-footer-counts" data-lsp-errors={counts.errors} data-lsp-warnings={counts.warnings}>
          {plural(counts.errors, "error")}, {plural(counts.warnings, "warning")}
        </span>
      )}
    </div>
  );
}
