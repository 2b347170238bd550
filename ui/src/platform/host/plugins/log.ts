import { invoke } from "../invoke";

export type LogLevel = "trace" | "debug" | "info" | "warn" | "error";

export const log = (level: LogLevel, message: string, location?: string) => invoke<void>("plugin:log|log", { level, message, location: location ?? null });
export const info = (message: string) => log("info", message);
export const warn = (message: string) => log("warn", message);
export const error = (message: string) => log("error", message);
