// Where a chat's commands run: this PC, a WSL distribution, or the product's cloud.
export type DeviceTarget = "local" | "wsl" | "cloud";

export function deviceName(target: string | null | undefined, distro: string | null | undefined): string {
  if (target === "wsl") return distro || "WSL";
  if (target === "cloud") return "Cloud";
  return "Local";
}
