// "Assets & Artifacts": what the agent made in this workspace, filterable, each opening in
// the editor.
import { useState } from "react";
import { toast } from "sonner";

import { useKitActions } from "../../kit/actions/KitActions";
import { convertFileSrc } from "../../platform/host";
import { artifactAge, CATEGORY_LABELS, fileNameOf, filterArtifacts, PREVIEWABLE, type Artifact, type ArtifactFilter } from "./rules";
import { useArtifacts } from "./store";
import "./artifacts.css";

const FILTERS: ReadonlyArray<readonly [ArtifactFilter, string]> = [
  ["all", "All"],
  ["screenshot", "Screenshots"],
  ["plan", "Plans"],
  ["doc", "Docs"],
  ["data", "Data"],
];

const previewSrc = (path: string) => {
  try {
    return convertFileSrc(path);
  } catch {
    return null;
  }
};

function Preview({ artifact }: { artifact: Artifact }) {
  if (!PREVIEWABLE.test(artifact.absPath)) return null;
  const src = previewSrc(artifact.absPath);
  if (!src) return null;
  if (/\.(?:mp4|webm)$/i.test(artifact.absPath)) return <video className="tv-art-preview" src={src} muted />;
  if (/\.pdf$/i.test(artifact.absPath)) return <iframe className="tv-art-preview" src={src} title={artifact.relPath} />;
  return <img className="tv-art-preview" src={src} alt="" loading="lazy" />;
}

function ArtifactCard({ artifact, now, onOpen }: { artifact: Artifact; now: number; onOpen(): void }) {
  const [copied, setCopied] = useState(false);
  // A path recorded with either separator names the same file.
  const name = fileNameOf(artifact.relPath);
  return (
    <li
      className="tv-art-card"
      role="button"
      tabIndex={0}
      data-artifact={artifact.relPath}
      onClick={onOpen}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          onOpen();
        }
      }}
    >
      <Preview artifact={artifact} />
      <strong className="tv-art-name">{name}</strong>
      <span className="tv-muted tv-art-path">{artifact.relPath}</span>
      <div className="tv-art-row">
        <span className="tv-art-badge" data-category={artifact.category}>
          {CATEGORY_LABELS[artifact.category]}
        </span>
        <span className="tv-art-badge" data-kind={artifact.kind}>
          {artifact.kind === "updated" ? "Updated" : "Created"}
        </span>
        <span className="tv-muted">{artifactAge(artifact.updatedAt, now)}</span>
        <span className="tv-art-spacer" />
        <button
          onClick={(e) => {
            e.stopPropagation();
            void navigator.clipboard?.writeText(artifact.absPath).then(() => {
              toast.success("Path copied to clipboard");
              setCopied(true);
              setTimeout(() => setCopied(false), 2000);
            });
          }}
        >
          {copied ? "✓" : "Copy path"}
        </button>
        <button
          onClick={(e) => {
            e.stopPropagation();
            onOpen();
          }}
        >
          Open
        </button>
      </div>
    </li>
  );
}

export function ArtifactsPage({ workspaceRoot }: { workspaceRoot: string | null }) {
  const { artifacts } = useArtifacts(workspaceRoot);
  const { openFileLink } = useKitActions();
  const [filter, setFilter] = useState<ArtifactFilter>("all");
  const [search, setSearch] = useState("");
  const [view, setView] = useState<"grid" | "list">("grid");
  const count = (c: ArtifactFilter) => (c === "all" ? artifacts.length : artifacts.filter((a) => a.category === c).length);
  const shown = filterArtifacts(artifacts, filter, search);
  const now = Date.now();
  return (
    <div className="tv-art-page" data-artifacts-page>
      <header className="tv-art-header">
        <h2>
          Assets &amp; Artifacts <span className="tv-muted">{artifacts.length}</span>
        </h2>
        <p className="tv-muted">What the agent made — screenshots it captured to review its own work, plans and docs it wrote, and files it generated.</p>
        <div className="tv-art-row">
          <span>Shots: {count("screenshot")}</span>
          <span>Plans: {count("plan")}</span>
          <span>Data: {count("data")}</span>
        </div>
      </header>
      <div className="tv-art-row">
        {FILTERS.map(([id, label]) => (
          <button key={id} aria-pressed={filter === id} data-artifact-filter={id} onClick={() => setFilter(id)}>
            {label} <span className="tv-muted">{count(id)}</span>
          </button>
        ))}
        <input placeholder="Search artifacts..." value={search} onChange={(e) => setSearch(e.target.value)} />
        <span className="tv-art-spacer" />
        <button aria-label="Grid view" title="Grid view" aria-pressed={view === "grid"} onClick={() => setView("grid")}>
          ▦
        </button>
        <button aria-label="List view" title="List view" aria-pressed={view === "list"} onClick={() => setView("list")}>
          ☰
        </button>
      </div>
      {artifacts.length === 0 ? (
        <div className="tv-art-empty">
          <h3>Nothing produced yet</h3>
          <p className="tv-muted">
            When the agent writes a plan, generates a file, or screenshots the app it built, it shows up here. Your own files never do.
          </p>
        </div>
      ) : shown.length === 0 ? (
        <div className="tv-art-empty">
          <h3>No matching artifacts</h3>
          <p className="tv-muted">Try a different search term or another filter.</p>
        </div>
      ) : (
        <ul className={`tv-art-list ${view}`}>
          {shown.map((a) => (
            <ArtifactCard key={a.id} artifact={a} now={now} onOpen={() => openFileLink(a.absPath)} />
          ))}
        </ul>
      )}
    </div>
  );
}
