export * from "./engine";
export { aggregateAgentState, agentPhaseStore, useAgentPhases } from "./agentPhases";
export { terminalAgentState, useTerminalAgentState } from "./tabAgentState";
export * from "./terminalWrite";
export { useTerminalSession } from "./useTerminalSession";
