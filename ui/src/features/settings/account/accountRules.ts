// The Account page's small rules: the consent switches kept in local storage, and the mark
// shown when the account has no picture.
import { LOCAL_KEYS } from "../../../platform/localState";

export const CONSENTS = [
  {
    key: LOCAL_KEYS.telemetryConsent,
    group: "telemetry",
    title: "Anonymous Telemetry",
    text: "Collect anonymous usage metrics, UI performance data, and command latency.",
    onByDefault: true,
  },
  {
    key: LOCAL_KEYS.crashReports,
    group: "telemetry",
    title: "Crash & Error Reporting",
    text: "Automatically send unhandled runtime exceptions and crash logs for swift debugging.",
    onByDefault: true,
  },
  {
    key: LOCAL_KEYS.productUpdates,
    group: "email",
    title: "Product Updates & Releases",
    text: "Get notified about major new features, performance updates, and changelog digests.",
    onByDefault: true,
  },
  {
    key: LOCAL_KEYS.developerNewsletter,
    group: "email",
    title: "Developer AI Digest",
    text: "Receive weekly insights on agentic workflows, prompt patterns, and coding tips.",
    onByDefault: false,
  },
] as const;

// A switch that is on by default stays on unless "false" was stored; one that is off stays
// off unless "true" was.
export function consentOn(stored: string | null, onByDefault: boolean): boolean {
  return onByDefault ? stored !== "false" : stored === "true";
}

export function initials(name: string | null | undefined): string {
  const words = (name ?? "").trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "TV";
  return words
    .slice(0, 2)
    .map((w) => w[0]!.toUpperCase())
    .join("");
}
