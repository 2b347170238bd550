import { invoke } from "../invoke";

const op = <T>(name: string, args: Record<string, unknown> = {}) => invoke<T>(`plugin:app|${name}`, args);
export const getVersion = () => op<string>("version");
export const getName = () => op<string>("name");
export const getIdentifier = () => op<string>("identifier");
export const getBundleType = () => op<string | null>("bundle_type");
export const getShellVersion = () => op<string>("shell_version");
export const supportsMultipleWindows = () => op<boolean>("supports_multiple_windows");
