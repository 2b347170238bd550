// Secret redaction for text that leaves the user's hands (the stated intent of a brief, logs).

const KINDS: [kind: string, pattern: RegExp][] = [
  ["openai-key", /\bsk-(?:proj-|svcacct-|admin-)?[A-Za-z0-9_-]{20,}/g],
  ["anthropic-key", /\bsk-ant-[A-Za-z0-9_-]{20,}/g],
  ["aws-access-key", /\b(?:AKIA|ASIA)[A-Z0-9]{16}\b/g],
  ["github-token", /\bgh[pousr]_[A-Za-z0-9]{36,}\b/g],
  ["github-pat", /\bgithub_pat_[A-Za-z0-9_]{22,}\b/g],
  ["google-api-key", /\bAIza[A-Za-z0-9_-]{35}\b/g],
  ["slack-token", /\bxox[abposr]-[A-Za-z0-9-]{10,}/g],
  ["stripe-key", /\b(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{16,}\b/g],
  ["jwt", /\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}/g],
  ["bearer", /\bBearer\s+[A-Za-z0-9._~+/=-]{20,}/g],
];
const ENV_ASSIGN =
  /\b([A-Za-z0-9_-]*(?:API[_-]?KEY|SECRET|ACCESS[_-]?TOKEN|AUTH[_-]?TOKEN|PASSWORD|PASSWD|PRIVATE[_-]?KEY|CLIENT[_-]?SECRET)[A-Za-z0-9_-]*)(\s*[:=]\s*)(["']?)([^\s"';|&]+)\3/gi;

export function redactSecrets(text: string): string {
  // Anthropic keys start with `sk-` too: they are named before the generic rule sees them.
  let out = text.replace(KINDS[1][1], `<REDACTED:${KINDS[1][0]}>`);
  for (const [kind, pattern] of KINDS) if (kind !== "anthropic-key") out = out.replace(pattern, `<REDACTED:${kind}>`);
  return out.replace(ENV_ASSIGN, (all, name: string, sep: string, quote: string, value: string) =>
    value.startsWith("<REDACTED") ? all : `${name}${sep}${quote}<REDACTED>${quote}`,
  );
}
