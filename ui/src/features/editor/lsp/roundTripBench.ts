// In-page round trips of the language client for bench/lsp_roundtrip_bench.mjs: a file's server
// enabled the way the editor's footer does, its session taken from the page's one manager, and
// requests timed from the client's call to its answer (the page's channel, the back end and the
// server). The bench's own stdio client starts the same server with the same handshake.
import { usePreferencesStore } from "../../../platform/settings/preferences";
import { CLIENT_CAPABILITIES } from "./client";
import { acquireHeadlessSession, allPresets, lspManager, type HeadlessSession } from "./manager";

let session: HeadlessSession | null = null;

// Enables the server `presetId` for `path`, opens `text` as its document and answers the
// handshake the page sent, so that the bench's peer can send the same one.
export async function openSession(path: string, text: string, presetId: string) {
  closeSession();
  usePreferencesStore.setState({ lspActivation: { ...(usePreferencesStore.getState().lspActivation ?? {}), [presetId]: "enabled" } });
  const preset = lspManager.presetFor(path);
  if (preset?.id !== presetId) throw new Error(`${presetId} does not serve ${path}`);
  session = await acquireHeadlessSession(path);
  if (!session) throw new Error(`the ${preset.id} server did not start for ${path}`);
  if (!session.alreadyOpen) session.client.textDocumentDidOpen(session.uri, session.languageId, text);
  const options = allPresets().find((p) => p.id === presetId)?.initializationOptions ?? null;
  return {
    command: preset.command,
    args: preset.args,
    root: session.root,
    uri: session.uri,
    languageId: session.languageId,
    capabilities: CLIENT_CAPABILITIES,
    initializationOptions: options,
  };
}

// `count` requests of `method` one after another, each timed until its answer, in ms (the
// page's clock counts whole ms: `spanMs`, the whole run, gives the finer mean); with the size
// of the last answer as JSON text.
export async function roundTrips(method: string, position: { line: number; character: number }, extra: Record<string, unknown>, count: number) {
  if (!session) throw new Error("no session");
  const params = { textDocument: { uri: session.uri }, position, ...extra };
  const times: number[] = [];
  let answerChars = 0;
  const first = performance.now();
  for (let i = 0; i < count; i += 1) {
    const start = performance.now();
    const answer = await session.client.request(method, params);
    times.push(performance.now() - start);
    if (i === count - 1) answerChars = JSON.stringify(answer ?? null).length;
  }
  return { times, answerChars, spanMs: performance.now() - first };
}

export function closeSession(): void {
  session?.release();
  session = null;
}
