// What paints behind the chat column: the static backdrop until the chat has messages (it
// fades out), the animated atmosphere with its strength for the preference and the chat's
// state, its lower edges masked away and a vignette darkening the bottom.
import { AtmosphereCanvas } from "../../kit/theme/atmosphere/AtmosphereCanvas";
import { StaticBackdrop } from "../../kit/theme/atmosphere/StaticBackdrop";
import { useChatMessages } from "../../features/chat/engine/runtime/useChatMessages";
import { backgroundLayers } from "./layout";

const BACKDROP_FADE_MS = 700;

function Layers({ intensity, hasMessages }: { intensity: string; hasMessages: boolean }) {
  const layers = backgroundLayers(intensity, hasMessages);
  if (!layers) return null;
  return (
    <div className="tv-surface-background" data-surface-background={intensity} aria-hidden>
      <StaticBackdrop style={{ opacity: layers.backdropShown ? 1 : 0, transition: `opacity ${BACKDROP_FADE_MS}ms ease-out` }} />
      <AtmosphereCanvas className="tv-surface-atmosphere" waveOpacity={layers.wave} ditherOpacity={layers.dither} />
      <div className="tv-surface-vignette" />
    </div>
  );
}

// One element whether or not a session is open: opening the first one must not mount the canvas
// anew (a new context and another frame).
function SessionLayers({ intensity, sessionId }: { intensity: string; sessionId: string | null }) {
  const { messages } = useChatMessages(sessionId);
  return <Layers intensity={intensity} hasMessages={messages.length > 0} />;
}

export function SurfaceBackground({ intensity, sessionId }: { intensity: string; sessionId: string | null }) {
  if (intensity === "off") return null;
  return <SessionLayers intensity={intensity} sessionId={sessionId} />;
}
