// Every provider client the model factory builds from, loaded as one chunk (see clients.ts).
export { createAnthropic } from "@ai-sdk/anthropic";
export { createAzure } from "@ai-sdk/azure";
export { createCerebras } from "@ai-sdk/cerebras";
export { createCohere } from "@ai-sdk/cohere";
export { createGroq } from "@ai-sdk/groq";
export { createOpenAI } from "@ai-sdk/openai";
export { createOpenAICompatible } from "@ai-sdk/openai-compatible";
export { createXai } from "@ai-sdk/xai";
export { createOpenRouter } from "@openrouter/ai-sdk-provider";
