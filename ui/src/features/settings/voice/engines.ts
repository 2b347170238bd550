// The speech engines the page offers and the line under the picker for each.
import { SPEECH_ENGINES } from "../../chat";

export const SPEECH_ENGINE_CHOICES = SPEECH_ENGINES;

export const ENGINE_DESCRIPTIONS: Readonly<Record<string, string>> = {
  torvanel: "Torvanel's hosted speech server transcribes your recordings.",
  local:
    "Select or download a Hugging Face GGUF ASR model (handy-computer/*-gguf). Runs on this machine with no network, the preferred engine when privacy or offline use matters.",
  openai: "Uses your official OpenAI API key and the Whisper model for transcription.",
  groq: "Uses your official Groq API key and Groq's Whisper endpoint for transcription.",
  whispercpp: "Connects to a custom local Whisper.cpp server for fully offline transcription.",
};
