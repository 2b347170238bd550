// The side pane's compact list of what the agent made in the active workspace: tabs by kind,
// a search over the paths, a click opens the file, and "Open gallery" opens the full page.
import { useState } from "react";

import { useKitActions } from "../../kit/actions/KitActions";
import { openArtifactsTab } from "../../workspace/tabs/openers";
import { fileNameOf, filterArtifacts, PANEL_BADGES, PANEL_TABS, panelCount, panelEmptyText, type ArtifactCategory, type PanelTab } from "./rules";
import { useArtifacts } from "./store";
import "./artifacts.css";

const ICONS: Partial<Record<ArtifactCategory, string>> = { screenshot: "▣", plan: "☰", doc: "▤" };
const HEADER_ICON = "◈";

export function ArtifactsPanel({ workspaceRoot }: { workspaceRoot: string | null }) {
  const { artifacts } = useArtifacts(workspaceRoot);
  const { openFileLink } = useKitActions();
  const [tab, setTab] = useState<PanelTab>("all");
  const [search, setSearch] = useState("");
  const shown = filterArtifacts(artifacts, tab, search);
  const empty = panelEmptyText(search);
  return (
    <div className="tv-art-panel" data-artifacts-panel>
      <header className="tv-art-panel-head">
        <span aria-hidden>{HEADER_ICON}</span>
        <strong>Assets &amp; Artifacts</strong>
        {artifacts.length > 0 && <span className="tv-muted">{artifacts.length}</span>}
        <button className="tv-art-panel-gallery" data-artifacts-gallery title="Open the full artifacts page" onClick={() => openArtifactsTab()}>
          Open gallery
        </button>
      </header>
      <div className="tv-art-row" role="tablist">
        {PANEL_TABS.map(([id, label]) => (
          <button key={id} role="tab" aria-selected={tab === id} data-artifact-tab={id} onClick={() => setTab(id)}>
            {label} <span className="tv-muted">{panelCount(artifacts, id)}</span>
          </button>
        ))}
      </div>
      <div className="tv-art-row">
        <input placeholder="Search what the agent made..." aria-label="Search artifacts" value={search} onChange={(e) => setSearch(e.target.value)} />
        {search && (
          <button aria-label="Clear search" onClick={() => setSearch("")}>
            ×
          </button>
        )}
      </div>
      {shown.length === 0 ? (
        <div className="tv-art-empty" data-artifacts-empty>
          <span aria-hidden className="tv-art-empty-icon">
            {HEADER_ICON}
          </span>
          <h3>{empty.title}</h3>
          <p className="tv-muted">{empty.body}</p>
        </div>
      ) : (
        <ul className="tv-art-panel-list">
          {shown.map((a) => (
            <li key={a.id}>
              <button className="tv-art-panel-row" data-artifact={a.relPath} onClick={() => openFileLink(a.relPath)}>
                <span aria-hidden>{ICONS[a.category] ?? HEADER_ICON}</span>
                <span className="tv-art-panel-names">
                  <strong>{fileNameOf(a.relPath)}</strong>
                  <span className="tv-muted">{a.relPath}</span>
                </span>
                <span className="tv-art-badge tv-art-pill" data-category={a.category}>
                  {PANEL_BADGES[a.category]}
                </span>
                <span aria-hidden>→</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
