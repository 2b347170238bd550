// The workspace database's engine, off the page's thread: a statement however long never holds
// the window's input. The page ends this worker to cancel a statement past its time limit.
/// <reference lib="webworker" />
import { PGlite } from "@electric-sql/pglite";

import { runBounded } from "./boundedQuery";
import type { EngineReply, EngineRequest } from "./engineProtocol";

const scope = self as unknown as DedicatedWorkerGlobalScope;
// WebKit's asynchronous WebAssembly compile now and then never settles in this worker (seen on
// the last of the modules the engine compiles as it opens), and the database then never opens.
// This thread is the engine's own, so its modules are compiled and started synchronously.
const moduleOf = async (source: BufferSource | Response | PromiseLike<Response>) =>
  new WebAssembly.Module(ArrayBuffer.isView(source) || source instanceof ArrayBuffer ? source : await (await source).arrayBuffer());
WebAssembly.compile = async (bytes) => moduleOf(bytes);
WebAssembly.compileStreaming = async (source) => moduleOf(source);
const started = async (source: BufferSource | Response | PromiseLike<Response>, imports?: WebAssembly.Imports) => {
  const module = await moduleOf(source);
  return { module, instance: new WebAssembly.Instance(module, imports) };
};
WebAssembly.instantiateStreaming = started;
WebAssembly.instantiate = (async (source: BufferSource | WebAssembly.Module, imports?: WebAssembly.Imports) =>
  source instanceof WebAssembly.Module ? new WebAssembly.Instance(source, imports) : started(source, imports)) as typeof WebAssembly.instantiate;
const open = new Map<string, Promise<PGlite>>();

function database(dataDir: string): Promise<PGlite> {
  let db = open.get(dataDir);
  if (!db) {
    db = (async () => {
      const pg = new PGlite(dataDir);
      await pg.waitReady;
      return pg;
    })();
    db.catch(() => open.delete(dataDir));
    open.set(dataDir, db);
  }
  return db;
}

async function answer(request: EngineRequest): Promise<EngineReply> {
  try {
    if (request.op === "close") {
      const db = open.get(request.dataDir);
      open.delete(request.dataDir);
      if (db) await (await db).close();
      return { id: request.id, ok: true, result: null };
    }
    const db = await database(request.dataDir);
    scope.postMessage({ id: request.id, opened: true } satisfies EngineReply);
    if (request.op === "exec") {
      await db.exec(request.sql);
      return { id: request.id, ok: true, result: null };
    }
    return { id: request.id, ok: true, result: await runBounded(db, request.sql, request.params, request.limits) };
  } catch (error) {
    const code = (error as { code?: unknown } | null)?.code;
    return { id: request.id, ok: false, error: error instanceof Error ? error.message : String(error), code: typeof code === "string" ? code : undefined };
  }
}

scope.onmessage = (event: MessageEvent<EngineRequest>) => {
  void answer(event.data).then((reply) => scope.postMessage(reply));
};
