// The atmosphere's fragment shader: a dithered fluid field over a slow violet wave. Every
// pixel is computed here; the page only sets uniforms.
export const VERTEX_SHADER = `
attribute vec2 aPos;
void main() { gl_Position = vec4(aPos, 0.0, 1.0); }
`;

export const FRAGMENT_SHADER = `
precision highp float;
uniform vec2 uResolution;
uniform float uDitherOpacity;
uniform float uWaveTime;
uniform float uDitherTime;
uniform float uWaveOpacity;
uniform float uPixelSize;
uniform float uScale;
uniform vec3 uRamp[6];
uniform vec4 uTiers[4];

float hash(vec2 p) {
  p = fract(p * vec2(234.34, 435.345));
  p += dot(p, p + 34.23);
  return fract(p.x * p.y);
}
float noise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  float a = hash(i), b = hash(i + vec2(1.0, 0.0)), c = hash(i + vec2(0.0, 1.0)), d = hash(i + vec2(1.0, 1.0));
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}
float fbmWave(vec2 p) {
  float v = 0.0, amp = 0.5;
  for (int i = 0; i < 3; i++) { v += amp * noise(p); p = p * 2.03 + vec2(17.0, 9.2); amp *= 0.5; }
  return v;
}
float fbmDither(vec2 p) {
  float v = 0.0, amp = 0.5;
  for (int i = 0; i < 3; i++) { v += amp * noise(p); p = p * 2.02 + vec2(17.0, 9.2); amp *= 0.5; }
  return v;
}
float bayer(vec2 cell) {
  vec2 c = mod(cell, 4.0);
  int x = int(c.x), y = int(c.y);
  int idx = y * 4 + x;
  float m[16];
  m[0] = 0.0; m[1] = 8.0; m[2] = 2.0; m[3] = 10.0;
  m[4] = 12.0; m[5] = 4.0; m[6] = 14.0; m[7] = 6.0;
  m[8] = 3.0; m[9] = 11.0; m[10] = 1.0; m[11] = 9.0;
  m[12] = 15.0; m[13] = 7.0; m[14] = 13.0; m[15] = 5.0;
  float v = 0.0;
  for (int k = 0; k < 16; k++) { if (k == idx) v = m[k]; }
  return v / 16.0;
}
vec3 ramp(float t) {
  float s = clamp(t, 0.0, 1.0) * 5.0;
  vec3 col = uRamp[0];
  for (int k = 0; k < 5; k++) {
    col = mix(col, uRamp[k + 1], smoothstep(0.0, 1.0, clamp(s - float(k), 0.0, 1.0)));
  }
  return col;
}
void main() {
  vec2 pixel = gl_FragCoord.xy;
  float minSide = min(uResolution.x, uResolution.y);

  // Dither layer.
  vec2 cell = floor(pixel / uPixelSize);
  vec2 uv = (pixel - 0.5 * uResolution) / minSide;
  vec2 p = 2.1 * uv;
  float s = uDitherTime;
  vec2 q = vec2(fbmDither(p + vec2(0.12 * s, -0.08 * s)), fbmDither(p + vec2(5.2, 1.3) + 0.06 * s));
  float fluid = fbmDither(p + 2.0 * q + vec2(1.7, 9.2) + 0.1 * s);
  float A = 0.5 + 0.5 * sin(3.2 * uv.y + 4.4 * fluid + 0.7 * s);
  float B = 0.5 + 0.5 * cos(2.4 * uv.x - 0.5 * s + 3.0 * fluid);
  float level = mix(A, B, 0.4) + 0.62 * (bayer(cell) - 0.5);
  vec4 tier = vec4(0.0);
  if (level > 0.78) tier = uTiers[3];
  else if (level > 0.56) tier = uTiers[2];
  else if (level > 0.36) tier = uTiers[1];
  else if (level > 0.18) tier = uTiers[0];
  tier.a *= smoothstep(1.3, 0.3, abs(uv.y));
  vec3 dither = tier.rgb * tier.a;
  float ditherLight = uDitherOpacity * tier.a;

  // Wave layer.
  vec3 waveLight = vec3(0.0);
  if (uWaveOpacity > 0.001) {
    float w = uWaveTime;
    vec2 wp = (pixel - 0.5 * uResolution) / minSide * 2.1 * uScale;
    float cr = cos(5.65), sr = sin(5.65);
    wp = vec2(cr * wp.x - sr * wp.y, sr * wp.x + cr * wp.y);
    wp += vec2(0.11, -0.19);
    wp += 0.11 * vec2(sin(0.31 * w), cos(0.23 * w));
    wp += 0.042 * (vec2(fbmWave(1.5 * wp), fbmWave(1.5 * wp + vec2(5.2, 1.3))) - 0.5);
    vec2 screen = pixel / uResolution;
    float shade = screen.y + 0.08 * sin(screen.x * (3.0 + 9.0 * 0.52) + 0.8 * w)
      + (fbmWave(2.0 * wp + 0.1 * w) - 0.5) * 0.52 * 0.6
      + 0.048 * (bayer(floor(pixel / 2.5)) - 0.5);
    vec3 c = ramp(shade);
    c = (c - 0.5) * 1.15 + 0.5;
    float luma = dot(c, vec3(0.299, 0.587, 0.114));
    c = mix(vec3(luma), c, 1.05);
    c *= 1.0 - 0.18 * smoothstep(0.35, 1.0, length(screen - 0.5) * sqrt(2.0));
    c += (hash(pixel) - 0.5) * 0.06;
    c = clamp(c, 0.0, 1.0);
    float l2 = dot(c, vec3(0.299, 0.587, 0.114));
    waveLight = uWaveOpacity * c * clamp(0.35 + 1.05 * l2, 0.0, 1.0);
  }
  vec3 emitted = uDitherOpacity * dither + waveLight * (1.0 - ditherLight);
  float alpha = clamp(1.5 * max(emitted.r, max(emitted.g, emitted.b)), 0.0, 1.0);
  gl_FragColor = vec4(emitted, alpha);
}
`;

export const WAVE_RAMP = ["#050510", "#0a0718", "#120c26", "#1b1136", "#291a4e", "#3f2876", "#6f52a8", "#b79ee6"];
export const DITHER_TIERS = {
  dark: ["#160a2c45", "#2c115470", "#4c1d9595", "#9b7fd8c0"],
  light: ["#0d071835", "#220e4460", "#3c187b80", "#6d28d9a0"],
};

export function hexToRgba(hex: string): [number, number, number, number] {
  const h = hex.replace("#", "");
  const v = (k: number) => parseInt(h.slice(k, k + 2), 16) / 255;
  return [v(0), v(2), v(4), h.length >= 8 ? v(6) : 1];
}
