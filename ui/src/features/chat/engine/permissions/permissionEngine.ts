// Permission rules: the user's global rules (the core store's permissions file and the back
// end's rule file) and each chat's session rules (memory only), and the check that reads them.
//
// A rule the user saved must never allow more than the user saw. So an allow rule matches by
// glob or by a prefix that ends at a word boundary, and neither holds for a target that chains
// or substitutes another command; a saved target is escaped so that it matches only itself in
// this glob and in the back end's matcher. Deny rules match widely.
import { Minimatch } from "minimatch";

import { randomBase36 } from "../../../../platform/ids";
import { LOGICAL_FILES } from "../../../../platform/localState";
import { isNativeHarnessAvailable } from "../../../../platform/native/bridge";
import { storeGet, storeSet } from "../../../../platform/native/coreStore";
import { native } from "../../../../platform/native/native";

export type RuleAction = "allow" | "deny";
export interface PermissionRule {
  id: string;
  tool: string;
  pattern: string;
  action: RuleAction;
  isSessionOnly?: boolean;
}
export type PermissionAnswer = "allow" | "deny" | "ask";

const RULES_KEY = "globalRules";
// What may follow a command to chain, pipe or substitute another one.
const CHAINING = /[;&|`\r\n]|\$\(/;

// The back end's pattern language: "*" and the escapes "\*" and "\\". A target saved this way
// matches exactly itself there and in `matchPattern`.
export const escapeRuleTarget = (target: string) => target.replace(/[\\*]/g, "\\$&");

// Rule patterns in the page's glob: stars ("*" and "**") and backslash escapes. "?" and "[" are
// literal, as in the back end; braces, negation and extended globs are off.
function allowGlobSource(pattern: string): string {
  let out = "";
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i];
    if (c === "\\" && i + 1 < pattern.length) {
      out += c + pattern[++i];
    } else if (c === "?" || c === "[" || c === "]") out += "\\" + c;
    else out += c;
  }
  return out;
}

const GLOB_OPTIONS = { dot: true, nobrace: true, noext: true, nonegate: true, nocomment: true } as const;

// A compiled rule glob with the literal text every match must begin with: the pattern up to its
// first character that globbing (or the glob's path handling) could read as more than itself.
// Most targets fail that cheap test, so long commands are rarely run through the glob.
interface CompiledGlob {
  mm: Minimatch;
  prefix: string;
  literal: boolean;
}
const compiled = new Map<string, CompiledGlob>();
function glob(pattern: string, wide: boolean): CompiledGlob {
  const key = (wide ? "w" : "a") + pattern;
  let g = compiled.get(key);
  if (!g) {
    const cut = pattern.search(/[*?[\]{}()!+@\\/.#]/);
    g = {
      mm: wide ? new Minimatch(pattern, { dot: true }) : new Minimatch(allowGlobSource(pattern), GLOB_OPTIONS),
      prefix: cut < 0 ? pattern : pattern.slice(0, cut),
      literal: cut < 0,
    };
    if (compiled.size > 5000) compiled.clear();
    compiled.set(key, g);
  }
  return g;
}

// A pattern without any special character matches by equality alone, checked before.
const globMatch = (pattern: string, target: string, wide: boolean) => {
  const g = glob(pattern, wide);
  return !g.literal && target.startsWith(g.prefix) && g.mm.match(target);
};

const atWordEnd = (target: string, prefix: string) => target.startsWith(prefix) && (target.length === prefix.length || /\s/.test(target[prefix.length]));

// `chained` is whether the target chains another command (worked out once per target).
function matches(pattern: string, target: string, action: RuleAction, chained: boolean): boolean {
  if (pattern === "*" || pattern === target) return true;
  if (action === "deny") return target.startsWith(pattern) || globMatch(pattern, target, true);
  if (chained) return false;
  return atWordEnd(target, pattern) || globMatch(pattern, target, false);
}

export function matchPattern(pattern: string, target: string, action: RuleAction = "allow"): boolean {
  return matches(pattern, target, action, CHAINING.test(target));
}

// "<tool>:<target>" split at its first colon; no colon, or a leading one, is no rule.
export function splitScope(scope: string): { tool: string; target: string } | null {
  const colon = scope.indexOf(":");
  if (colon <= 0) return null;
  const tool = scope.slice(0, colon);
  const target = scope.slice(colon + 1);
  return tool.trim() && target ? { tool, target } : null;
}

// `lower` is already lower-cased.
const sameTool = (tool: string, lower: string) => tool === lower || tool.toLowerCase() === lower;
const sameRule = (a: Omit<PermissionRule, "id">, b: Omit<PermissionRule, "id">) => a.tool === b.tool && a.pattern === b.pattern && a.action === b.action;

function asRule(value: unknown, id: string): PermissionRule | null {
  if (!value || typeof value !== "object") return null;
  const r = value as Record<string, unknown>;
  if (typeof r.tool !== "string" || typeof r.pattern !== "string" || (r.action !== "allow" && r.action !== "deny")) return null;
  return { id: typeof r.id === "string" && r.id ? r.id : id, tool: r.tool, pattern: r.pattern, action: r.action };
}

export class PermissionEngine {
  private global: PermissionRule[] = [];
  private session = new Map<string, PermissionRule[]>();
  private loading: Promise<void> | null = null;
  private listeners = new Set<() => void>();

  // Reads the page rules, then adds each back-end rule the page lacks. Runs once; later calls
  // wait for the same load.
  load(): Promise<void> {
    this.loading ??= this.loadOnce();
    return this.loading;
  }

  private async loadOnce(): Promise<void> {
    try {
      const stored = await storeGet<unknown[]>(LOGICAL_FILES.permissions, RULES_KEY);
      const page = (Array.isArray(stored) ? stored : []).map((r, i) => asRule(r, `r-${i}`)).filter((r): r is PermissionRule => !!r);
      this.global = [...page, ...this.global.filter((r) => !page.some((p) => sameRule(p, r)))];
      if (isNativeHarnessAvailable()) {
        let added = false;
        for (const saved of await native.harnessLoadPermissionRules()) {
          // The back end keeps actions the page does not know as well; those are left out.
          const rule = asRule(saved, `be-${saved.createdAt.toString(36)}`);
          if (rule && !this.global.some((r) => sameRule(r, rule))) {
            this.global.push(rule);
            added = true;
          }
        }
        if (added) await this.save();
      }
    } catch (error) {
      console.error("Failed to load permission rules:", error);
    }
    this.changed();
  }

  async save(): Promise<void> {
    try {
      await storeSet(LOGICAL_FILES.permissions, RULES_KEY, this.global);
    } catch (error) {
      console.error("Failed to save permission rules:", error);
    }
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  private changed() {
    for (const l of this.listeners) l();
  }

  getGlobalRules(): readonly PermissionRule[] {
    return this.global;
  }
  getSessionRules(sessionId: string): readonly PermissionRule[] {
    return this.session.get(sessionId) ?? [];
  }

  // The same rule twice is kept once.
  async addGlobalRule(input: { tool: string; pattern: string; action: RuleAction }): Promise<PermissionRule> {
    const existing = this.global.find((r) => sameRule(r, input));
    if (existing) return existing;
    const rule: PermissionRule = { id: randomBase36(), tool: input.tool, pattern: input.pattern, action: input.action };
    this.global = [...this.global, rule];
    this.changed();
    if (isNativeHarnessAvailable())
      await native.harnessSavePermissionRule(rule.tool, rule.pattern, rule.action).catch((e: unknown) => console.error("Failed to save permission rules:", e));
    await this.save();
    return rule;
  }

  async removeGlobalRule(id: string): Promise<void> {
    const rule = this.global.find((r) => r.id === id);
    if (!rule) return;
    this.global = this.global.filter((r) => r.id !== id);
    this.changed();
    if (isNativeHarnessAvailable())
      await native.harnessRemovePermissionRule(rule.tool, rule.pattern).catch((e: unknown) => console.error("Failed to save permission rules:", e));
    await this.save();
  }

  addSessionRule(sessionId: string, input: { tool: string; pattern: string; action: RuleAction }): PermissionRule {
    const list = this.session.get(sessionId) ?? [];
    const existing = list.find((r) => sameRule(r, input));
    if (existing) return existing;
    const rule: PermissionRule = { id: randomBase36(), ...input, isSessionOnly: true };
    this.session.set(sessionId, [...list, rule]);
    this.changed();
    return rule;
  }

  clearSessionRules(sessionId: string): void {
    this.session.delete(sessionId);
    this.changed();
  }

  // A deny rule of the session or the global list wins over any allow rule, whichever came first.
  checkPermission(sessionId: string | null, tool: string, target: string): PermissionAnswer {
    const lists = [sessionId ? this.getSessionRules(sessionId) : [], this.global];
    const name = tool.toLowerCase();
    const chained = CHAINING.test(target);
    const any = (action: RuleAction) =>
      lists.some((list) => list.some((r) => r.action === action && sameTool(r.tool, name) && matches(r.pattern, target, action, chained)));
    if (any("deny")) return "deny";
    return any("allow") ? "allow" : "ask";
  }

  matchPattern(pattern: string, target: string, action: RuleAction = "allow"): boolean {
    return matchPattern(pattern, target, action);
  }

  // Tests start from nothing.
  reset(): void {
    this.global = [];
    this.session.clear();
    this.loading = null;
  }
}

export const permissionEngine = new PermissionEngine();
