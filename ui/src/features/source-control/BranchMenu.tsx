// The branch button of the source-control panel: local branches to switch to, and the
// repository's worktrees when the frame can open a folder.
import { useRef, useState } from "react";
import { toast } from "sonner";

import { Popover, PopoverContent, PopoverTrigger } from "../../kit/controls/primitives";
import { native } from "../../platform/native";
import type { BranchEntry } from "../../platform/native/replies/git";
import { errorText } from "../../platform/strings";

type Branch = BranchEntry;

export function BranchMenu({
  repoRoot,
  label,
  onSwitched,
  onNavigateToPath,
}: {
  repoRoot: string;
  label: string;
  onSwitched(): void;
  onNavigateToPath?: (path: string) => void;
}) {
  const [open, setOpen] = useState(false);
  const [branches, setBranches] = useState<Branch[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const request = useRef(0);
  const switching = useRef(false);
  const load = () => {
    const id = ++request.current;
    setBranches(null);
    setError(null);
    native
      .gitListBranches(repoRoot)
      .then((r) => id === request.current && setBranches(r?.branches ?? []))
      .catch((e) => id === request.current && setError(errorText(e)));
  };
  const choose = async (name: string) => {
    if (switching.current) return;
    switching.current = true;
    setOpen(false);
    try {
      await native.gitCheckoutBranch(repoRoot, name);
    } catch (e) {
      toast.error(errorText(e));
    } finally {
      switching.current = false;
      onSwitched();
    }
  };
  const local = branches?.filter((b) => b.kind === "local") ?? [];
  const worktrees = onNavigateToPath ? (branches?.filter((b) => b.kind === "worktree" && b.worktreePath) ?? []) : [];
  return (
    <Popover
      open={open}
      onOpenChange={(next) => {
        setOpen(next);
        if (next) load();
      }}
    >
      <PopoverTrigger asChild>
        <button className="tv-scm-branch" data-branch-menu title="Switch branch">
          {label}
        </button>
      </PopoverTrigger>
      <PopoverContent className="tv-scm-branches" data-branch-list>
        {error ? (
          <div className="tv-git-error">{error}</div>
        ) : branches === null ? (
          <div className="tv-muted">Loading branches…</div>
        ) : branches.length === 0 ? (
          <div className="tv-muted">No branches found.</div>
        ) : (
          <>
            <div className="tv-muted">Local Branches</div>
            {local.map((b) => (
              <button key={b.name} data-branch={b.name} aria-current={b.isHead || undefined} onClick={() => void choose(b.name)}>
                {b.isHead ? "✓ " : ""}
                {b.name}
              </button>
            ))}
            {worktrees.length > 0 && <div className="tv-muted">Worktrees</div>}
            {worktrees.map((w) => (
              <button key={`wt:${w.worktreePath}`} onClick={() => (setOpen(false), onNavigateToPath?.(w.worktreePath!))}>
                {w.name} <span className="tv-muted">{w.worktreePath}</span>
              </button>
            ))}
          </>
        )}
      </PopoverContent>
    </Popover>
  );
}
