// The terminal menu of the chat's button row: how many background processes run, a list of
// them (this session's, else every running one) each opening its log tab, and a new terminal.
import { useEffect, useState } from "react";
import { useStore } from "zustand";

import { Popover, PopoverContent, PopoverTrigger } from "../../kit/controls/primitives";
import { menuProcesses, useBackgroundProcesses } from "../../workspace/processes/backgroundProcesses";
import { countBadge, terminalMenuLabels } from "./menuLabels";
import { Icon } from "../../kit/icons";

export function TerminalMenu({ sessionId, onNewTerminal }: { sessionId: string | null; onNewTerminal(): void }) {
  const processes = useStore(useBackgroundProcesses, (s) => s.processes);
  const error = useStore(useBackgroundProcesses, (s) => s.error);
  const [open, setOpen] = useState(false);
  useEffect(() => void useBackgroundProcesses.getState().refreshProcesses(), []);
  const listed = menuProcesses(processes, sessionId);
  const { ariaLabel, title } = terminalMenuLabels(listed.length);
  const choose = (run: () => void) => {
    setOpen(false);
    run();
  };
  return (
    <Popover
      open={open}
      onOpenChange={(next) => {
        setOpen(next);
        if (next) void useBackgroundProcesses.getState().refreshProcesses();
      }}
    >
      <PopoverTrigger asChild>
        <button aria-label={ariaLabel} title={title} data-terminal-menu-button data-count={listed.length}>
          <Icon name="processes" />
          {listed.length > 0 && <span className="tv-count-badge">{countBadge(listed.length)}</span>}
        </button>
      </PopoverTrigger>
      <PopoverContent align="end" className="tv-terminal-menu" data-terminal-menu>
        {error && (
          <p className="tv-terminal-menu-error" role="alert" data-terminal-menu-error>
            {error}
          </p>
        )}
        {listed.length ? (
          <>
            <h3>Running processes</h3>
            {listed.map((p) => (
              <button
                key={p.handle}
                title={p.command}
                data-bg-process={p.handle}
                onClick={() => choose(() => useBackgroundProcesses.getState().openInTab(p.handle))}
              >
                <span>{p.name}</span>
                <span className="tv-muted">bg-{p.handle}</span>
              </button>
            ))}
          </>
        ) : (
          <h3>No processes running</h3>
        )}
        <hr />
        <button data-new-terminal onClick={() => choose(onNewTerminal)}>
          Open a new terminal
        </button>
      </PopoverContent>
    </Popover>
  );
}
