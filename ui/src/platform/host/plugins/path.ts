import { invoke } from "../invoke";

export type BaseDirectory =
  | "audio"
  | "cache"
  | "config"
  | "data"
  | "localData"
  | "document"
  | "download"
  | "picture"
  | "public"
  | "video"
  | "resource"
  | "temp"
  | "appConfig"
  | "appData"
  | "appLocalData"
  | "appCache"
  | "appLog"
  | "desktop"
  | "executable"
  | "font"
  | "home"
  | "runtime"
  | "template";

const op = <T>(name: string, args: Record<string, unknown>) => invoke<T>(`plugin:path|${name}`, args);

// The folder of a kind, optionally joined with a relative path.
export const resolveDirectory = (directory: BaseDirectory, path?: string) => op<string>("resolve_directory", { directory, path: path ?? null });
export const appDataDir = () => resolveDirectory("appData");
export const appConfigDir = () => resolveDirectory("appConfig");
export const appLocalDataDir = () => resolveDirectory("appLocalData");
export const appCacheDir = () => resolveDirectory("appCache");
export const appLogDir = () => resolveDirectory("appLog");
export const homeDir = () => resolveDirectory("home");
export const tempDir = () => resolveDirectory("temp");
export const documentDir = () => resolveDirectory("document");
export const downloadDir = () => resolveDirectory("download");
export const desktopDir = () => resolveDirectory("desktop");

export const resolve = (...paths: string[]) => op<string>("resolve", { paths });
export const normalize = (path: string) => op<string>("normalize", { path });
export const join = (...paths: string[]) => op<string>("join", { paths });
export const dirname = (path: string) => op<string>("dirname", { path });
export const extname = (path: string) => op<string>("extname", { path });
export const basename = (path: string, ext?: string) => op<string>("basename", { path, ext: ext ?? null });
export const isAbsolute = (path: string) => op<boolean>("is_absolute", { path });
