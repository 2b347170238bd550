// The Android device panel of the side pane.
export { DevicePanel } from "./DevicePanel";
