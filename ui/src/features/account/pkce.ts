// Proof key for the browser sign-in: the verifier stays here, the browser only sees its
// digest, so a code caught on its way back to the loopback listener is useless alone.

export interface PkcePair {
  codeVerifier: string;
  codeChallenge: string;
  state: string;
}

export function base64Url(bytes: Uint8Array): string {
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function randomText(length: number): string {
  const bytes = new Uint8Array(length);
  crypto.getRandomValues(bytes);
  return base64Url(bytes);
}

export async function challengeOf(verifier: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier));
  return base64Url(new Uint8Array(digest));
}

export async function generatePkcePair(): Promise<PkcePair> {
  const codeVerifier = randomText(32);
  return { codeVerifier, codeChallenge: await challengeOf(codeVerifier), state: randomText(24) };
}
