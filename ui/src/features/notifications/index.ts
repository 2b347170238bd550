// Agent notifications: the list under the bell, which level an event reaches, the texts, the
// bell itself and the watchers the frame installs.
export * from "./list";
export * from "./texts";
export { useNotificationsStore } from "./store";
export { NotificationBell } from "./Bell";
export { installNotifications, NOTIFICATION_ACTIVATED_EVENT, type AttentionDeps } from "./install";
export { alertFailureText, desktopAlert, nativeAlertsSupported, sendTestAlert, testAlert, webAlertBody, type AlertPayload } from "./desktop";
export { installManagedAgentReview } from "./agentReview";
export * from "./permission";
