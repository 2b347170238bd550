// A workspace tab's icon. A terminal running a coding agent shows the agent's state instead of
// the terminal icon: attention, finished, or while it works the agent's own mark.
import { useTerminalAgentState } from "../../features/terminal";
import { Icon } from "../../kit/icons";
import { useFileIconUrl } from "../../kit/icons/lazyFileIcons";
import { agentMark, tabIconName } from "../../workspace/tabs/presentation";
import type { Tab, TerminalTab } from "../../workspace/tabs/types";
import { Logo } from "./Logo";

export function TabIcon({ tab, size = 14 }: { tab: Tab; size?: number }) {
  const agentTerminal = tab.kind === "terminal" && !tab.private ? (tab as TerminalTab) : null;
  const agent = useTerminalAgentState(agentTerminal);
  // A file's own type icon; a language chosen by hand shows the icon of its extension.
  const name =
    tab.kind === "editor" || tab.kind === "markdown"
      ? tab.overrideLanguage
        ? `file.${tab.overrideLanguage}`
        : (tab.path.split(/[\\/]/).pop() ?? tab.path)
      : null;
  const url = useFileIconUrl(name);
  if (url) return <img className="tv-tab-file-icon" src={url} alt="" width={size} height={size} data-file-icon={name ?? ""} />;
  if (!agent) return <Icon name={tabIconName(tab)} size={size} />;
  if (agent.state !== "working")
    return (
      <Icon
        name={agent.state}
        size={size}
        data-agent-state={agent.state}
        aria-label={agent.state === "attention" ? "Agent needs attention" : "Agent finished"}
      />
    );
  const mark = agentMark(agent.agent);
  return (
    <span className="tv-tab-agent" data-agent-state="working" data-agent-mark={mark} aria-label="Agent working">
      {mark === "product" ? <Logo size={size} /> : mark === "pi" ? <span style={{ fontSize: size, lineHeight: 1 }}>π</span> : <Icon name={mark} size={size} />}
    </span>
  );
}
