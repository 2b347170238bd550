// Asks the user before a stdio server found in mcp.json, or one an agent asks to add, starts its
// command: the exact command line, folder and the names of the variables it gets. One server at
// a time, oldest first.
import {
  AlertDialog,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../../kit/controls/controls";
import { Button } from "../../kit/controls/primitives";
import { commandLine } from "./rules";
import { useMcpStore } from "./store";
import "./mcp.css";

export function McpApprovalDialog() {
  const name = useMcpStore((s) => s.approvalQueue[0]);
  const proposed = useMcpStore((s) => (name ? s.proposals[name] : undefined));
  const config = useMcpStore((s) => (name ? (s.proposals[name] ?? s.servers[name]) : undefined));
  if (!name || !config) return null;
  const variables = [...Object.keys(config.env ?? {}), ...(config.credentials ?? []).map((c) => c.key)];
  const keep = () => useMcpStore.getState().keepStopped(name);
  return (
    <AlertDialog open onOpenChange={(open) => !open && keep()}>
      <AlertDialogContent data-mcp-approval={name}>
        <AlertDialogHeader>
          <AlertDialogTitle>{proposed ? `Add MCP server “${name}”?` : `Start MCP server “${name}”?`}</AlertDialogTitle>
          <AlertDialogDescription>
            {proposed
              ? "An agent asked to add this server. Approving saves it to mcp.json and runs this command on this computer as you."
              : "This server was written into mcp.json, not added by you on the MCP page. Approving runs this command on this computer as you."}
          </AlertDialogDescription>
        </AlertDialogHeader>
        <dl className="tv-mcp-approval">
          <dt>Command</dt>
          <dd>
            <code data-approval-command>{commandLine(config)}</code>
          </dd>
          <dt>Folder</dt>
          <dd>
            <code>{config.cwd || "(the app's folder)"}</code>
          </dd>
          <dt>Environment</dt>
          <dd>{variables.length ? <code>{variables.join(", ")}</code> : "none"}</dd>
        </dl>
        <AlertDialogFooter>
          <AlertDialogCancel onClick={keep}>{proposed ? "Don't add" : "Keep stopped"}</AlertDialogCancel>
          <Button onClick={() => void useMcpStore.getState().approve(name)}>Approve</Button>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
