// The page side of the bridge to the desktop host. Everything the front end asks of the back
// end goes through here.
export { Channel, CHANNEL_PREFIX } from "./channel";
export { currentLabel, emit, emitTo, listen, once, type HostEvent, type UnlistenFn } from "./event";
export { convertFileSrc, invoke, post, postRaw, type InvokeArgs, type InvokeOptions } from "./invoke";
export { isDesktopHost } from "./internals";
export { AppWindow, CloseRequestedEvent, currentWindow, getAllWindows, installDragRegions, toPagePoint, type UserAttention } from "./plugins/window";
export * as app from "./plugins/app";
export * as autostart from "./plugins/autostart";
export * as clipboard from "./plugins/clipboard";
export * as dialog from "./plugins/dialog";
export { HostImage } from "./plugins/image";
export * as hostLog from "./plugins/log";
export { MenuEntry } from "./plugins/menu";
export * as notification from "./plugins/notification";
export * as opener from "./plugins/opener";
export * as os from "./plugins/os";
export * as path from "./plugins/path";
export * as processControl from "./plugins/process";
export { LazyStore, Store } from "./plugins/store";
export * as updater from "./plugins/updater";
export * as webview from "./plugins/webview";
export * as windowState from "./plugins/windowState";
