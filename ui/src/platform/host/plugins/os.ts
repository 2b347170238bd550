import { invoke } from "../invoke";

const op = <T>(name: string) => invoke<T>(`plugin:os|${name}`);
export const platform = () => op<string>("platform");
export const version = () => op<string>("version");
export const type = () => op<string>("os_type");
export const family = () => op<string>("family");
export const arch = () => op<string>("arch");
export const exeExtension = () => op<string>("exe_extension");
export const locale = () => op<string | null>("locale");
export const hostname = () => op<string>("hostname");
