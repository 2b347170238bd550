// Which speech models suit this machine: a small set by memory, cores and GPU, first in the list.

export function recommendedIds(memoryGb = 8, cores = 4, gpu = false): string[] {
  if (memoryGb < 6 || cores <= 4) return ["whisper-tiny", "moonshine-tiny", "whisper-base"];
  if ((memoryGb >= 12 && cores >= 8) || gpu) return ["whisper-large-v3-turbo", "parakeet-tdt-0.6b-v2", "whisper-small"];
  return ["whisper-small", "parakeet-tdt-0.6b-v2", "moonshine-base"];
}

export function recommendFor<T extends { id: string }>(catalogue: readonly T[], memoryGb?: number, cores?: number, gpu?: boolean) {
  const ids = recommendedIds(memoryGb, cores, gpu);
  const picked = ids.map((id) => catalogue.find((m) => m.id === id)).filter((m): m is T => !!m);
  const rest = catalogue.filter((m) => !ids.includes(m.id));
  return { models: [...picked, ...rest], recommended: new Set(ids) };
}
