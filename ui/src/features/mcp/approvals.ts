// Which stdio server configurations the user let start. A configuration found in mcp.json (an
// agent can write that file) runs only once the user approved exactly that command line,
// folder and environment; any change asks again.
import { LOCAL_KEYS, readLocalJson, writeLocalJson } from "../../platform/localState";
import { configText, isHttp, type McpServerConfig } from "./rules";

const approvalOf = (name: string, c: McpServerConfig) => `${name}\n${configText(c)}`;

function approvals(): string[] {
  const list = readLocalJson<unknown>(LOCAL_KEYS.mcpApprovals, []);
  return Array.isArray(list) ? list.filter((v): v is string => typeof v === "string") : [];
}

// HTTP servers start no program on this computer and need no approval.
export const needsApproval = (name: string, c: McpServerConfig) => !isHttp(c) && !approvals().includes(approvalOf(name, c));

export function recordApproval(name: string, c: McpServerConfig): void {
  if (isHttp(c)) return;
  const key = approvalOf(name, c);
  // One approval per server: a changed configuration replaces the old one.
  const kept = approvals().filter((a) => !a.startsWith(`${name}\n`));
  writeLocalJson(LOCAL_KEYS.mcpApprovals, [...kept, key]);
}

export function forgetApprovals(name: string): void {
  writeLocalJson(
    LOCAL_KEYS.mcpApprovals,
    approvals().filter((a) => !a.startsWith(`${name}\n`)),
  );
}
