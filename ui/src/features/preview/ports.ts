// Dev-server port presets and the check that something answers on one before the pane loads it.

export interface PortPreset {
  port: number;
  label: string;
  hint: string;
}

export const PORT_PRESETS: readonly PortPreset[] = [
  { port: 5173, label: "Vite", hint: "vite, sveltekit" },
  { port: 5174, label: "Vite (alt)", hint: "second vite instance" },
  { port: 3000, label: "Next.js", hint: "next, express, rails" },
  { port: 3001, label: "Next.js (alt)", hint: "second next instance" },
  { port: 4173, label: "Vite preview", hint: "vite preview" },
  { port: 4200, label: "Angular", hint: "angular cli" },
  { port: 4321, label: "Astro", hint: "astro" },
  { port: 5500, label: "Live Server", hint: "vscode live server" },
  { port: 6006, label: "Storybook", hint: "storybook" },
  { port: 8080, label: "Webpack", hint: "webpack, vue cli" },
  { port: 8081, label: "Metro", hint: "react native metro" },
  { port: 8000, label: "Django / FastAPI", hint: "django, fastapi" },
  { port: 8888, label: "Jupyter", hint: "jupyter notebook" },
  { port: 5000, label: "Flask", hint: "flask" },
  { port: 7860, label: "Gradio", hint: "gradio" },
  { port: 11434, label: "Ollama", hint: "ollama api" },
];

export const PROBE_TIMEOUT_MS = 900;
export const noServerMessage = (port: number) => `No server listening on :${port}.`;
export const presetUrl = (port: number) => `http://localhost:${port}`;

export type ProbeResult = { ok: true; url: string } | { ok: false; message: string };

// Any answer at all counts: an opaque response, an error page, a redirect. Only a refused
// connection or silence past the time-out means nothing is there.
export async function probePort(port: number, fetcher: typeof fetch = fetch, timeoutMs = PROBE_TIMEOUT_MS): Promise<ProbeResult> {
  const url = presetUrl(port);
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  try {
    await fetcher(url, { method: "GET", mode: "no-cors", cache: "no-store", signal: abort.signal });
    return { ok: true, url };
  } catch {
    return { ok: false, message: noServerMessage(port) };
  } finally {
    clearTimeout(timer);
  }
}
