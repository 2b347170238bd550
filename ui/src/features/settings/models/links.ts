// Where each provider hands out keys or documents its server.
export const PROVIDER_CONSOLES: Readonly<Record<string, string>> = {
  openai: "https://platform.openai.com/api-keys",
  anthropic: "https://console.anthropic.com/settings/keys",
  nous: "https://portal.nousresearch.com/",
  xai: "https://console.x.ai/",
  cerebras: "https://cloud.cerebras.ai/",
  groq: "https://console.groq.com/keys",
  deepseek: "https://platform.deepseek.com/api_keys",
  mistral: "https://console.mistral.ai/api-keys",
  openrouter: "https://openrouter.ai/keys",
  azure: "https://portal.azure.com/",
  perplexity: "https://www.perplexity.ai/settings/api",
  togetherai: "https://api.together.ai/settings/api-keys",
  deepinfra: "https://deepinfra.com/dash/api_keys",
  cohere: "https://dashboard.cohere.com/api-keys",
  lmstudio: "https://lmstudio.ai/docs/app/api",
  mlx: "https://github.com/ml-explore/mlx-lm",
  ollama: "https://github.com/ollama/ollama/blob/main/docs/openai.md",
};
export const OPENROUTER_MODELS = "https://openrouter.ai/models";

// The local servers' and OpenRouter's card texts.
export const LOCAL_HELP: Readonly<Record<string, { description: string; placeholder: string; hint: string | null; basePlaceholder: string }>> = {
  lmstudio: {
    description: "Run GGUF models via LM Studio's HTTP server (Developer tab → enable).",
    placeholder: "qwen2.5-coder-7b-instruct",
    hint: "The model id loaded in LM Studio, as its server's /v1/models page lists it.",
    basePlaceholder: "http://localhost:1234/v1",
  },
  mlx: {
    description: "Apple-silicon inference via mlx_lm.server (pip install mlx-lm).",
    placeholder: "mlx-community/Qwen2.5-Coder-7B-Instruct-4bit",
    hint: "The Hugging Face repo path you launched mlx_lm.server with.",
    basePlaceholder: "http://127.0.0.1:8080/v1",
  },
  ollama: {
    description: "Local models via Ollama's built-in OpenAI-compatible API.",
    placeholder: "qwen2.5-coder:7b",
    hint: "The model name from `ollama list` / `ollama pull`.",
    basePlaceholder: "http://localhost:11434/v1",
  },
  openrouter: {
    description: "Any model on OpenRouter — type its full provider/model id.",
    placeholder: "anthropic/claude-sonnet-5, openai/gpt-5.6, …",
    hint: "Browse the full model list at openrouter.ai/models.",
    basePlaceholder: "",
  },
};
export const ENDPOINT_HELP = {
  description: "Any OpenAI-compatible endpoint — vLLM, Z.AI, Fireworks, etc.",
  placeholder: "gpt-4o, qwen3-max, glm-4.6, …",
  basePlaceholder: "https://api.example.com/v1",
};

export const PROXY_PRESETS: ReadonlyArray<{ id: string; label: string; url: string }> = [
  { id: "cliproxy", label: "CLI Proxy", url: "http://127.0.0.1:8317/v1" },
  { id: "9router", label: "9router", url: "http://127.0.0.1:20128/v1" },
  { id: "ollama", label: "Ollama", url: "http://127.0.0.1:11434/v1" },
  { id: "lmstudio", label: "LM Studio", url: "http://127.0.0.1:1234/v1" },
  { id: "custom", label: "Custom", url: "" },
];
