import { currentLabel } from "../event";
import { invoke } from "../invoke";
import type { PhysicalPosition, PhysicalSize } from "./window";

export interface WebviewInfo {
  label: string;
  windowLabel: string;
}
export const getAllWebviews = () => invoke<WebviewInfo[]>("plugin:webview|get_all_webviews");
export const position = (label = currentLabel()) => invoke<PhysicalPosition>("plugin:webview|webview_position", { label });
export const size = (label = currentLabel()) => invoke<PhysicalSize>("plugin:webview|webview_size", { label });
export const toggleDevtools = () => invoke<void>("plugin:webview|internal_toggle_devtools", { label: currentLabel() });
