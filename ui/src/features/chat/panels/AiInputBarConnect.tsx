// The bar above the composer while no provider key or local server is set.
import "./panels.css";

export function AiInputBarConnect({ onAdd }: { onAdd(): void }) {
  return (
    <div className="tv-connect-bar" data-connect-bar>
      <span>Connect any AI provider (or use local models) - your key stays in your OS keychain.</span>
      <button type="button" onClick={onAdd}>
        Connect provider
      </button>
    </div>
  );
}
