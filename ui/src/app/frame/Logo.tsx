// The product's mark, in the current text colour.
export function Logo({ size = 18 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden>
      <path d="M4 5h16v3h-6.5v11h-3V8H4z" fill="currentColor" />
    </svg>
  );
}
