// The row of what is attached to the composer: image thumbnails with a preview, command,
// snippet and context chips, and one chip per other file.
import { useState, type ReactNode } from "react";

import { Chip } from "../../../kit/controls/controls";
import { Dialog, DialogContent, DialogHeader, DialogTitle } from "../../../kit/controls/controls";
import { extensionBadge, selectionLineCount } from "../../../kit/controls/spinnerMath";

export interface ChipFile {
  id: string;
  name: string;
  kind: string;
  url?: string;
  source?: string;
  text?: string;
  mediaType?: string;
}
export interface ChipSnippet {
  id: string;
  handle: string;
  name: string;
  description?: string;
}
export interface ChipCommand {
  name: string;
  label: string;
  icon?: ReactNode;
}

function FileIcon({ file }: { file: ChipFile }) {
  if (file.kind === "image" && file.url) return <img src={file.url} alt="" width={16} height={16} />;
  if (file.kind === "selection") return <span aria-hidden>{file.source === "editor" ? "⌶" : "▤"}</span>;
  return <span className="tv-ext-badge">{extensionBadge(file.name)}</span>;
}

export function ImageThumb({ file, compact = false, onRemove }: { file: ChipFile; compact?: boolean; onRemove?: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <span
        role="button"
        tabIndex={0}
        data-attachment={file.name}
        className={compact ? "tv-thumb tv-thumb-compact" : "tv-thumb"}
        title={compact ? "View image" : "Click to preview image"}
        aria-label={`Preview ${file.name || "image"}`}
        onClick={() => setOpen(true)}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            setOpen(true);
          }
        }}
      >
        <img src={file.url} alt={file.name || "Attached image"} />
        {onRemove && (
          <button
            type="button"
            className="tv-thumb-remove"
            aria-label="Remove image"
            onClick={(e) => {
              e.stopPropagation();
              onRemove();
            }}
          >
            ×
          </button>
        )}
      </span>
      <Dialog open={open} onOpenChange={setOpen}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>{file.name || "Image Preview"}</DialogTitle>
          </DialogHeader>
          <img src={file.url} alt={file.name || "Preview"} style={{ maxHeight: "75vh", maxWidth: "100%" }} />
        </DialogContent>
      </Dialog>
    </>
  );
}

export function ComposerChips({
  files = [],
  snippets = [],
  commands = [],
  context = null,
  leading = null,
  onRemoveFile,
  onRemoveSnippet,
  onRemoveCommand,
  onRemoveContext,
}: {
  files?: ChipFile[];
  snippets?: ChipSnippet[];
  commands?: ChipCommand[];
  context?: ChipFile | null;
  leading?: ReactNode;
  onRemoveFile?: (id: string) => void;
  onRemoveSnippet?: (id: string) => void;
  onRemoveCommand?: (name: string) => void;
  onRemoveContext?: () => void;
}) {
  if (!leading && !files.length && !snippets.length && !commands.length && !context) return null;
  const images = files.filter((f) => f.kind === "image" && f.url);
  const others = files.filter((f) => !(f.kind === "image" && f.url));
  return (
    <div className="tv-chips-row" data-slot="composer-chips">
      {leading}
      {images.map((f) => (
        <ImageThumb key={f.id} file={f} onRemove={onRemoveFile && (() => onRemoveFile(f.id))} />
      ))}
      {commands.map((c) => (
        <Chip
          key={c.name}
          data={{ "data-command-chip": c.name }}
          icon={c.icon}
          title={c.label}
          removeLabel="Remove command"
          onRemove={onRemoveCommand && (() => onRemoveCommand(c.name))}
        >
          /{c.name}
        </Chip>
      ))}
      {snippets.map((s) => (
        <Chip
          key={s.id}
          data={{ "data-snippet-chip": s.handle }}
          tone="primary"
          title={s.description || s.name}
          removeLabel="Remove snippet"
          onRemove={onRemoveSnippet && (() => onRemoveSnippet(s.id))}
        >
          {s.handle}
        </Chip>
      ))}
      {context && (
        <Chip
          data={{ "data-attachment": context.name }}
          icon={context.mediaType === "text/x-diff" ? <span aria-hidden>±</span> : <FileIcon file={context} />}
          removeLabel={`Remove ${context.name}`}
          onRemove={onRemoveContext}
        >
          {context.name}
        </Chip>
      )}
      {others.map((f) => {
        const lines = f.kind === "selection" && f.text ? selectionLineCount(f.text) : 0;
        return (
          <Chip
            key={f.id}
            data={{ "data-attachment": f.name }}
            icon={<FileIcon file={f} />}
            removeLabel={`Remove ${f.name}`}
            onRemove={onRemoveFile && (() => onRemoveFile(f.id))}
          >
            {f.name}
            {lines > 0 && <span className="tv-attach-chip-label"> · {lines}L</span>}
          </Chip>
        );
      })}
    </div>
  );
}
