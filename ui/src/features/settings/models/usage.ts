// Usage totals over the conversations' ledgers: a turn run by an external agent (its model
// "acp:<agent>") counts for that agent, every other turn for its provider.
export interface LedgerEntry {
  model?: unknown;
  provider?: unknown;
  inputTokens?: unknown;
  outputTokens?: unknown;
  costUsd?: unknown;
}

export interface UsageTotal {
  turns: number;
  tokens: number;
  cost: number;
}

export interface UsageTotals {
  agents: Map<string, UsageTotal>;
  providers: Map<string, UsageTotal>;
  all: UsageTotal;
}

const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const zero = (): UsageTotal => ({ turns: 0, tokens: 0, cost: 0 });

function add(map: Map<string, UsageTotal>, name: string, tokens: number, cost: number) {
  const t = map.get(name) ?? zero();
  map.set(name, { turns: t.turns + 1, tokens: t.tokens + tokens, cost: t.cost + cost });
}

export function usageTotals(ledgers: Iterable<readonly LedgerEntry[]>): UsageTotals {
  const agents = new Map<string, UsageTotal>();
  const providers = new Map<string, UsageTotal>();
  const all = zero();
  for (const ledger of ledgers)
    for (const e of ledger) {
      const tokens = count(e.inputTokens) + count(e.outputTokens);
      const cost = count(e.costUsd);
      const model = typeof e.model === "string" ? e.model : "";
      if (model.startsWith("acp:")) add(agents, model.slice(4), tokens, cost);
      else add(providers, typeof e.provider === "string" ? e.provider : "", tokens, cost);
      all.turns++;
      all.tokens += tokens;
      all.cost += cost;
    }
  return { agents, providers, all };
}

export function sumOf(totals: Iterable<UsageTotal>): UsageTotal {
  const s = zero();
  for (const t of totals) {
    s.turns += t.turns;
    s.tokens += t.tokens;
    s.cost += t.cost;
  }
  return s;
}

export const tokensText = (n: number) => n.toLocaleString("en-US");
export const usageLine = (t: UsageTotal) => `${t.turns} turns · ${tokensText(t.tokens)} tok · $${t.cost.toFixed(2)}`;
