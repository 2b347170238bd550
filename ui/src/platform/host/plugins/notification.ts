import { invoke } from "../invoke";

export interface NotificationOptions {
  title: string;
  body?: string;
  icon?: string;
  id?: number;
}
export type PermissionState = "granted" | "denied" | "prompt";

const op = <T>(name: string, args: Record<string, unknown> = {}) => invoke<T>(`plugin:notification|${name}`, args);
export const sendNotification = (options: NotificationOptions | string) =>
  op<number>("notify", { options: typeof options === "string" ? { title: options } : options });
export const isPermissionGranted = () => op<boolean>("is_permission_granted");
export const requestPermission = () => op<PermissionState>("request_permission");
export const cancel = (ids: number[]) => op<void>("cancel", { notifications: ids });
export const active = () => op<Array<{ id: number; title: string; body: string | null }>>("get_active");
