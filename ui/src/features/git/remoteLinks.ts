// The web page of a commit on the public host of its repository's remote. A remote is either in
// scp form ("git@host:owner/repo.git") or an address; only GitHub, GitLab and Bitbucket (with or
// without "www.") are known, and anything else gives no link.

const HOSTS = {
  "github.com": { name: "GitHub", commitPath: "/commit/" },
  "gitlab.com": { name: "GitLab", commitPath: "/-/commit/" },
  "bitbucket.org": { name: "Bitbucket", commitPath: "/commits/" },
} as const;
type KnownHost = keyof typeof HOSTS;

const SCP = /^(?:[^@/\s]+@)?([^:/\s]+):(.+)$/;

function hostAndPath(remote: string): { host: string; path: string } | null {
  const text = remote.trim();
  if (!text) return null;
  const scp = !/^[a-z][a-z0-9+.-]*:\/\//i.test(text) && !text.startsWith("/") ? SCP.exec(text) : null;
  if (scp) return { host: scp[1]!, path: scp[2]! };
  try {
    const url = new URL(text);
    return { host: url.hostname, path: decodeURIComponent(url.pathname) };
  } catch {
    return null;
  }
}

export interface CommitLink {
  url: string;
  label: string;
}

export function repositoryWebAddress(remote: string): { base: string; host: KnownHost } | null {
  const parsed = hostAndPath(remote);
  if (!parsed) return null;
  const host = parsed.host.toLowerCase().replace(/^www\./, "");
  if (!Object.hasOwn(HOSTS, host)) return null;
  const segments = parsed.path
    .replace(/^\/+/, "")
    .replace(/\.git$/i, "")
    .split("/")
    .filter(Boolean);
  if (segments.length < 2) return null;
  return { base: `https://${host}/${segments[0]}/${segments[1]}`, host: host as KnownHost };
}

export function commitWebLink(remote: string | null | undefined, sha: string): CommitLink | null {
  const repo = remote ? repositoryWebAddress(remote) : null;
  if (!repo) return null;
  const known = HOSTS[repo.host];
  return { url: `${repo.base}${known.commitPath}${sha}`, label: `View on ${known.name}` };
}
