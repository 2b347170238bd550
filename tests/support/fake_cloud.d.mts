export interface FakeCloudRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string | string[] | undefined>;
  body: unknown;
}
export interface FakeCloud {
  url: string;
  requests: FakeCloudRequest[];
  stateOverride: string | null;
  grant: Record<string, boolean>;
  runners: Map<
    string,
    {
      runnerId: string;
      kind?: string;
      name?: string;
      deviceCategory?: string;
      cloudAgentType?: string;
      os?: string;
      fingerprint?: string;
      token: string;
      status: string;
      enabled: boolean;
      permissionsSet: Record<string, boolean>;
    }
  >;
  docks: Array<{ runnerId: string; socket: { send(text: string): void; close(code?: number): void }; messages: unknown[] }>;
  addKey(key: string, answer: { userId: string; name?: string; accountId?: string }): void;
  script(method: string, path: string, status: number, body?: unknown): void;
  unscript(method: string, path: string): void;
  stop(): Promise<void>;
}
export function startFakeCloud(options?: { keys?: Record<string, { userId: string; name?: string }>; sessions?: Record<string, unknown> }): Promise<FakeCloud>;
