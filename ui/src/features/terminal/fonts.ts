// The terminal's font family, size and the options that follow from the settings.
export const FALLBACK_STACK = `"JetBrains Mono", SFMono-Regular, Menlo, monospace`;
export const NERD_FONTS = [
  "JetBrainsMono Nerd Font",
  "JetBrainsMono Nerd Font Mono",
  "JetBrainsMonoNL Nerd Font",
  "FiraCode Nerd Font",
  "FiraCode Nerd Font Mono",
  "MesloLGS NF",
  "MesloLGM Nerd Font",
  "Hack Nerd Font",
  "Hack Nerd Font Mono",
  "CaskaydiaCove Nerd Font",
  "CaskaydiaMono Nerd Font",
  "Iosevka Nerd Font",
  "Iosevka Term Nerd Font",
  "SauceCodePro Nerd Font",
  "Hasklug Nerd Font",
];

let detected: string | undefined;

function firstInstalledNerdFont(): string | null {
  if (typeof document === "undefined" || !document.fonts?.check) return null;
  for (const name of NERD_FONTS) {
    try {
      if (document.fonts.check(`12px "${name}"`)) return name;
    } catch {
      // a font the browser cannot check counts as missing
    }
  }
  return null;
}

export function fontFamilyFor(setting: string, detect: () => string | null = firstInstalledNerdFont): string {
  const given = setting.trim();
  if (given) return given.includes(",") ? `${given}, ${FALLBACK_STACK}` : `"${given.replaceAll('"', "")}", ${FALLBACK_STACK}`;
  if (detected === undefined) {
    const found = detect();
    detected = found ? `"${found}", ${FALLBACK_STACK}` : FALLBACK_STACK;
  }
  return detected;
}

export const fontSizeFor = (size: number, zoomLevel: number) => Math.max(4, Math.round(size * zoomLevel));

let fontsReady: Promise<void> | undefined;
// Loads the bundled font at both weights before the first view exists.
export function terminalFontsReady(): Promise<void> {
  fontsReady ??= (async () => {
    if (typeof document === "undefined" || !document.fonts) return;
    await Promise.allSettled([document.fonts.load(`400 14px "JetBrains Mono"`), document.fonts.load(`700 14px "JetBrains Mono"`)]);
    await document.fonts.ready;
  })();
  return fontsReady;
}
