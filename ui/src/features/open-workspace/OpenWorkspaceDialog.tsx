// "Where does this Space live?": the sources (a GitHub repository, a folder, a Git URL), the
// other spaces, and sending the waiting prompt without a space.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useStore } from "zustand";

import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle, Input } from "../../kit/controls/controls";
import { Icon } from "../../kit/icons";
import { usePendingOpen } from "../../workspace/spaces/pendingOpen";
import { useSpacesStore } from "../../workspace/spaces/spacesStore";
import { normaliseCloneInput, searchRepos, type GhRepo } from "./cloneRules";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { chooseSpace, cloneAndOpen, listGithubRepos, pickAndOpenFolder, skipSpace } from "./openWorkspace";
import "./openWorkspace.css";

type View = "sources" | "github" | "giturl";
type Source = "github" | "folder" | "giturl";

const SOURCES: { id: Source; label: string; hint: string; icon: "git" | "folder" | "globe" }[] = [
  { id: "github", label: "GitHub repository", hint: "Clone with gh", icon: "git" },
  { id: "folder", label: "Folder on a machine", hint: "This PC", icon: "folder" },
  { id: "giturl", label: "Git URL", hint: "Clone onto this PC", icon: "globe" },
];
const OTHER_SPACES = 4;

export function OpenWorkspaceDialog() {
  const open = useStore(usePendingOpen, (s) => s.open);
  const opening = useStore(usePendingOpen, (s) => s.opening);
  const waiting = useStore(usePendingOpen, (s) => !!s.text);
  const spaces = useStore(useSpacesStore, (s) => s.spaces);
  const activeId = useStore(useSpacesStore, (s) => s.activeId);
  const toTorv = usePreferencesStore((s) => s.permanentDefaultBotEnabled);
  const [view, setView] = useState<View>("sources");
  const [search, setSearch] = useState("");
  const [busy, setBusy] = useState<Source | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [url, setUrl] = useState("");
  const [repos, setRepos] = useState<GhRepo[] | null>(null);
  const input = useRef<HTMLInputElement | null>(null);

  const reset = (next: View) => {
    setView(next);
    setSearch("");
    setError(null);
  };
  useEffect(() => {
    if (!open) return;
    reset("sources");
    setBusy(null);
    setUrl("");
    setRepos(null);
    requestAnimationFrame(() => input.current?.focus());
  }, [open, opening]);
  useEffect(() => {
    if (open) requestAnimationFrame(() => input.current?.focus());
  }, [open, view]);

  // Errors stay in the dialog, which stays open with the prompt still waiting.
  const run = async (source: Source, work: () => Promise<string | null>) => {
    setBusy(source);
    setError(null);
    try {
      const failed = await work();
      if (failed) setError(failed);
    } finally {
      setBusy(null);
    }
  };
  const clone = (raw: string, source: Source) =>
    run(source, async () => {
      const input = normaliseCloneInput(raw);
      if (!input.ok) return input.error;
      const outcome = await cloneAndOpen(input.url);
      return outcome && !outcome.ok ? outcome.error : null;
    });
  const showGithub = () => {
    reset("github");
    setRepos(null);
    void run("github", async () => {
      const listed = await listGithubRepos();
      if (!listed.ok) return listed.error;
      setRepos(listed.repos);
      return null;
    });
  };
  const pickSource = (source: Source) => {
    if (source === "github") showGithub();
    else if (source === "giturl") reset("giturl");
    else void run("folder", async () => (await pickAndOpenFolder(), null));
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    if (view !== "sources") reset("sources");
    else if (waiting) void skipSpace();
    else usePendingOpen.getState().close();
  };

  if (!open) return null;
  const q = search.trim().toLowerCase();
  const others = spaces.filter((s) => !s.archived && s.id !== activeId && (!q || s.name.toLowerCase().includes(q))).slice(0, OTHER_SPACES);
  const shownRepos = repos ? searchRepos(repos, search) : [];
  return (
    <Dialog open onOpenChange={(next) => !next && usePendingOpen.getState().close()}>
      <DialogContent className="tv-open-ws" data-open-workspace={view} onKeyDown={onKeyDown} onEscapeKeyDown={(e) => e.preventDefault()}>
        <DialogHeader>
          <DialogTitle>Where does this Space live?</DialogTitle>
          <DialogDescription>A chat works on a folder: open one, clone one, or pick a space.</DialogDescription>
        </DialogHeader>
        {view === "sources" && (
          <>
            <Input ref={input} placeholder="Search spaces…" aria-label="Search spaces" value={search} onChange={(e) => setSearch(e.target.value)} />
            <div className="tv-open-ws-list">
              {SOURCES.map((s) => (
                <button key={s.id} data-source={s.id} disabled={busy !== null && busy !== s.id} onClick={() => pickSource(s.id)}>
                  <Icon name={s.icon} size={16} />
                  <span className="tv-open-ws-name">{s.label}</span>
                  <span className="tv-muted">{busy === s.id ? "Working…" : s.hint}</span>
                </button>
              ))}
            </div>
            {others.length > 0 && (
              <div className="tv-open-ws-list" data-open-spaces>
                <h3>Open a space</h3>
                {others.map((s) => (
                  <button key={s.id} data-space-choice={s.id} disabled={busy !== null} onClick={() => void chooseSpace(s.id)}>
                    <span className="tv-open-ws-name">{s.name}</span>
                    <span className="tv-muted">{s.root ?? "No folder"}</span>
                  </button>
                ))}
              </div>
            )}
          </>
        )}
        {view === "giturl" && (
          <div className="tv-open-ws-giturl">
            <Input
              ref={input}
              aria-label="Git URL"
              placeholder="https://github.com/owner/repo.git or owner/repo"
              value={url}
              disabled={busy !== null}
              onChange={(e) => setUrl(e.target.value)}
              onKeyDown={(e) => {
                if (e.key !== "Enter" || busy !== null) return;
                e.preventDefault();
                void clone(url, "giturl");
              }}
            />
            <p className="tv-muted">
              Clones with this machine&apos;s git, so private repositories and SSH keys already set up here work. Press Enter, or use Clone.
            </p>
            <button data-clone disabled={busy !== null} onClick={() => void clone(url, "giturl")}>
              {busy === "giturl" ? "Cloning…" : "Clone"}
            </button>
          </div>
        )}
        {view === "github" && (
          <div className="tv-open-ws-github">
            <Input ref={input} placeholder="Search repositories…" aria-label="Search repositories" value={search} onChange={(e) => setSearch(e.target.value)} />
            {repos === null && !error && <p className="tv-muted">Reading your repositories from the GitHub CLI…</p>}
            {repos && shownRepos.length === 0 && (
              <p className="tv-muted">{repos.length === 0 ? "No repositories came back." : "No repository matches that search."}</p>
            )}
            <div className="tv-open-ws-list">
              {shownRepos.map((r) => (
                <button key={r.nameWithOwner} data-repo={r.nameWithOwner} disabled={busy !== null} onClick={() => void clone(r.nameWithOwner, "github")}>
                  <span className="tv-open-ws-name">
                    {r.nameWithOwner}
                    {r.isPrivate && (
                      <span className="tv-open-ws-private" title="Private" aria-label="Private">
                        {" "}
                        🔒
                      </span>
                    )}
                  </span>
                  <span className="tv-muted">{r.description}</span>
                </button>
              ))}
            </div>
          </div>
        )}
        {error && (
          <p className="tv-open-ws-error" role="alert" data-open-workspace-error>
            {error}
          </p>
        )}
        <div className="tv-open-ws-footer">
          {view !== "sources" && (
            <button data-back onClick={() => reset("sources")}>
              <Icon name="arrow-left" size={14} /> Back
            </button>
          )}
          {waiting ? (
            <>
              <span className="tv-muted">Send without a space: it goes to {toTorv ? "Torv" : "Global Chat"}</span>
              <button data-skip disabled={busy !== null} onClick={() => void skipSpace()}>
                Skip
              </button>
            </>
          ) : (
            <>
              <span className="tv-muted">Pick a source to start this space</span>
              <button data-close onClick={() => usePendingOpen.getState().close()}>
                Close
              </button>
            </>
          )}
        </div>
      </DialogContent>
    </Dialog>
  );
}
