// The rule for a name the file tree makes (a new file or folder, a rename): one path
// component, so the entry stays in the folder it is typed in, and no control characters (a
// newline in a name breaks every listing and script that reads it). The back end refuses the
// same names; checking here gives the reason while the name is still being typed.
export function nameError(name: string): string | null {
  if (name.includes("/")) return "A name may not contain “/”";
  if (name === "." || name === "..") return `“${name}” is not a name`;
  for (const ch of name) {
    const code = ch.charCodeAt(0);
    if (code < 0x20 || code === 0x7f) return "A name may not contain control characters";
  }
  return null;
}
