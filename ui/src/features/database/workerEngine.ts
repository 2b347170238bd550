// The page's side of the database worker. Requests go one at a time, each with a time limit:
// the engine cannot stop a statement midway, so a statement past the limit ends the worker, and
// the next request starts a new one that opens the database again from what it stored. The
// limit counts from the worker's word that the database is open: starting the engine and
// creating a new database take long on a busy machine, and counting them would cancel the
// first statement there every time.
import type { BoundedResult, Limits } from "./boundedQuery";
import type { EngineReply, EngineRequest } from "./engineProtocol";

export const STATEMENT_TIME_LIMIT_MS = 30_000;
// How long the engine may take to start and open (or first create) the database: the agent's
// call waits a minute in all, and an engine that never opens is started again after it.
export const OPEN_TIME_LIMIT_MS = 60_000;

export interface WorkerLike {
  postMessage(message: EngineRequest): void;
  terminate(): void;
  onmessage: ((event: MessageEvent<EngineReply>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
}

export const timedOutText = (ms: number) => `The statement ran longer than ${Math.round(ms / 1000)} s and was cancelled.`;
export const openTimedOutText = (ms: number) => `The database did not open within ${Math.round(ms / 1000)} s.`;

// Distributive: each request shape without its id.
type Outgoing = EngineRequest extends infer R ? (R extends EngineRequest ? Omit<R, "id"> : never) : never;

export class WorkerEngine {
  private worker: WorkerLike | null = null;
  private next = 0;
  private tail: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly dataDir: string,
    private readonly start: () => WorkerLike,
    private readonly timeLimitMs: () => number = () => STATEMENT_TIME_LIMIT_MS,
    private readonly openLimitMs = OPEN_TIME_LIMIT_MS,
  ) {}

  query(sql: string, params: unknown[], limits: Limits): Promise<BoundedResult> {
    return this.send({ op: "query", dataDir: this.dataDir, sql, params, limits }) as Promise<BoundedResult>;
  }

  async exec(sql: string): Promise<void> {
    await this.send({ op: "exec", dataDir: this.dataDir, sql });
  }

  async close(): Promise<void> {
    if (!this.worker) return;
    await this.send({ op: "close", dataDir: this.dataDir }).catch(() => undefined);
    this.worker?.terminate();
    this.worker = null;
  }

  private send(request: Outgoing): Promise<BoundedResult | null> {
    const run = this.tail.then(() => this.one(request));
    this.tail = run.catch(() => undefined);
    return run;
  }

  private one(request: Outgoing): Promise<BoundedResult | null> {
    const worker = (this.worker ??= this.start());
    const id = ++this.next;
    const limit = this.timeLimitMs();
    return new Promise((resolve, reject) => {
      let timer: ReturnType<typeof setTimeout> | undefined;
      const finish = (error: Error | null, result: BoundedResult | null = null) => {
        clearTimeout(timer);
        worker.onmessage = null;
        worker.onerror = null;
        if (error) reject(error);
        else resolve(result);
      };
      const limitTo = (ms: number, text: string) => {
        clearTimeout(timer);
        timer = setTimeout(() => {
          this.drop(worker);
          finish(new Error(text));
        }, ms);
      };
      // A close opens nothing: its own limit starts at once.
      if (request.op === "close") limitTo(limit, timedOutText(limit));
      else limitTo(this.openLimitMs, openTimedOutText(this.openLimitMs));
      worker.onmessage = (event) => {
        const reply = event.data;
        if (reply.id !== id) return;
        if ("opened" in reply) limitTo(limit, timedOutText(limit));
        else if (reply.ok) finish(null, reply.result);
        else finish(Object.assign(new Error(reply.error), reply.code ? { code: reply.code } : {}));
      };
      worker.onerror = (event) => {
        this.drop(worker);
        finish(new Error(event.message || "The database engine stopped."));
      };
      worker.postMessage({ ...request, id } as EngineRequest);
    });
  }

  private drop(worker: WorkerLike) {
    worker.terminate();
    if (this.worker === worker) this.worker = null;
  }
}

export const startEngineWorker = (): WorkerLike =>
  new Worker(new URL("./engine.worker.ts", import.meta.url), { type: "module", name: "torvanel-database" }) as unknown as WorkerLike;
