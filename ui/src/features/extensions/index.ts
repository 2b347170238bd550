// The extension registry: built-in and installed extensions and what they contribute.
export { builtinExtensions, extensionCatalogue, optionalExtensions } from "./catalogue";
export { resolveEditorLoader, type EditorLoader, type SyntaxMode } from "./loaders";
export { parseExtensionManifest, validateExtensionManifest, validateExtensionPermissions, type Contributions, type ExtensionManifest } from "./manifest";
export {
  extensionStore,
  getContributedLanguages,
  getContributedLspServers,
  loadInstalledExtensions,
  readExtensionManifest,
  registerBuiltinExtensions,
  type ExtensionRecord,
} from "./registry";
