// The shapes of the browser automation commands' replies.
import * as z from "zod/mini";

import { peerJson } from "../reply";

// An action's answer: an object whose members depend on the action (url, title, text, html,
// base64, tabs, result...), or `error` for an action that did not find its target.
export const actionAnswer = z.record(z.string(), z.unknown());

// The built-in browser and the outside agent-browser tool, as far as they were found.
export const status = z.object({
  launched: z.boolean(),
  browser: z.nullable(z.string()),
  version: z.nullable(z.string()),
  installedBrowser: z.nullable(z.string()),
  browserPath: z.nullable(z.string()),
  cdpAvailable: z.boolean(),
  // "agent-browser", "cdp" or "none".
  engine: z.string(),
  agentBrowser: z.object({ available: z.boolean(), program: z.nullable(z.string()) }),
});

// The agent-browser tool: not installed; installed with its session; or installed but its
// report failed, with why.
export const agentStatus = z.union([
  z.object({ available: z.literal(false) }),
  z.object({
    available: z.literal(true),
    program: z.string(),
    prefix: z.array(z.string()),
    session: z.string(),
    daemon: z.nullable(z.string()),
  }),
  z.object({ available: z.literal(true), program: z.string(), error: z.string() }),
]);

export const navigated = z.object({ url: z.string(), title: z.string() });
// `url` is the tool's own answer, passed on unread.
export const clicked = z.object({ selector: z.string(), url: peerJson });
export const typed = z.object({ selector: z.string(), text: z.string(), clear: z.boolean() });
// The script's result and the page's origin as the tool gave them.
export const evaluated = z.object({ result: peerJson, url: peerJson });
export const screenshot = z.object({ base64: z.string(), mime: z.string(), bytes: z.number(), path: z.string(), fullPage: z.boolean() });
