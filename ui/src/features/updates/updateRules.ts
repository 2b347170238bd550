// The rules of the update check apart from any view: which version is newer, which manifest
// versions and addresses may reach the screen, the install command per distribution, and the
// progress and size texts.

export const DOWNLOAD_PAGE = "https://torvanel.app/download";
export const CHECK_INTERVAL_MS = 1_800_000;
export const INVALID_VERSION = "update manifest has an invalid version";

// A leading "v" and anything from the first "-" go; the rest are numbers piece by piece, a
// missing or unreadable piece counting as 0. Equal is not newer.
export function isNewer(a: string, b: string): boolean {
  const pieces = (v: string) =>
    v
      .replace(/^v/, "")
      .split("-")[0]
      .split(".")
      .map((p) => (/^\d+$/.test(p) ? Number(p) : 0));
  const x = pieces(a);
  const y = pieces(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d > 0;
  }
  return false;
}

// The manifest's version reaches a command line the user copies into a shell, so only a plain
// version is accepted; the leading "v" is dropped.
const PLAIN_VERSION = /^v?\d+(\.\d+){1,3}(-[0-9A-Za-z.]+)?$/;
export function safeVersion(raw: unknown): string | null {
  return typeof raw === "string" && PLAIN_VERSION.test(raw) ? raw.replace(/^v/, "") : null;
}

// The package address from the manifest, only over https; else the download page.
export function releaseUrl(manifest: unknown): string {
  const url = (manifest as { platforms?: Record<string, { url?: unknown }> } | null)?.platforms?.["linux-x86_64"]?.url;
  if (typeof url !== "string") return DOWNLOAD_PAGE;
  try {
    return new URL(url).protocol === "https:" ? url : DOWNLOAD_PAGE;
  } catch {
    return DOWNLOAD_PAGE;
  }
}

export type Distro = "arch" | "debian" | "fedora";
export const DISTROS: { id: Distro; label: string }[] = [
  { id: "arch", label: "Arch" },
  { id: "debian", label: "Debian / Ubuntu" },
  { id: "fedora", label: "Fedora / RHEL" },
];
export function installCommand(distro: Distro, version: string): string {
  if (distro === "arch") return "yay -S torvanel-bin";
  if (distro === "debian") return `sudo apt install ./Torvanel_${version}_amd64.deb`;
  return `sudo dnf install ./Torvanel-${version}-1.x86_64.rpm`;
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

export function downloadLine(downloaded: number, contentLength: number | null): string {
  if (!contentLength) return sizeText(downloaded);
  return `${Math.min(100, Math.round((downloaded / contentLength) * 100))}% — ${sizeText(downloaded)}`;
}

const OS_NAMES: Record<string, string> = { macos: "macOS", windows: "Windows", linux: "Linux", ios: "iOS", android: "Android", freebsd: "FreeBSD" };
export const buildLine = (os: string, arch: string) => `${OS_NAMES[os] ?? os} · ${arch}`;
