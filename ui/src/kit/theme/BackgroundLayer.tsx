// The user's background image over the whole window: fixed, above everything, ignoring the
// pointer. Animated images are swapped out while the window is resized or hidden.
import { useEffect, useRef, useState } from "react";

import { BG_IMAGES_DB } from "../../platform/localState";
import { usePreferencesStore } from "../../platform/settings/preferences";

const RESIZE_SETTLE_MS = 280;
const ANIMATED_TYPES = new Set(["image/gif", "image/apng", "image/webp"]);

export function backgroundImageActive(kind: string, imageId: string | null | undefined): boolean {
  return kind === "image" && !!imageId;
}

// One connection to the image database for the page's life; it is forgotten when the browser
// closes it (storage cleared, another tab upgrading), so the next read opens a new one.
let connection: Promise<IDBDatabase> | null = null;

function openImages(): Promise<IDBDatabase> {
  connection ??= new Promise<IDBDatabase>((resolve, reject) => {
    const request = indexedDB.open(BG_IMAGES_DB.name, BG_IMAGES_DB.version);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(BG_IMAGES_DB.store)) request.result.createObjectStore(BG_IMAGES_DB.store);
    };
    request.onblocked = () => reject(new Error("IndexedDB blocked by another tab"));
    request.onerror = () => reject(request.error ?? new Error("IndexedDB open failed"));
    request.onsuccess = () => {
      const db = request.result;
      const forget = () => {
        connection = null;
      };
      db.onclose = forget;
      db.onversionchange = () => {
        db.close();
        forget();
      };
      resolve(db);
    };
  }).catch((error: unknown) => {
    connection = null;
    throw error;
  });
  return connection;
}

// The blob stored under `id`, or null when the database, the store or the entry is missing.
export async function readBackgroundImage(id: string): Promise<Blob | null> {
  if (typeof indexedDB === "undefined") return null;
  const db = await openImages();
  return new Promise((resolve, reject) => {
    let get: IDBRequest;
    try {
      get = db.transaction(BG_IMAGES_DB.store, "readonly").objectStore(BG_IMAGES_DB.store).get(id);
    } catch {
      return resolve(null);
    }
    get.onsuccess = () => resolve(get.result instanceof Blob ? get.result : null);
    get.onerror = () => reject(get.error ?? new Error("IndexedDB read failed"));
  });
}

function useWindowBusy(): { resizing: boolean; hidden: boolean } {
  const [resizing, setResizing] = useState(false);
  const [hidden, setHidden] = useState(typeof document !== "undefined" && document.hidden);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onResize = () => {
      setResizing(true);
      clearTimeout(timer);
      timer = setTimeout(() => setResizing(false), RESIZE_SETTLE_MS);
    };
    const onVisibility = () => setHidden(document.hidden);
    window.addEventListener("resize", onResize);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("resize", onResize);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, []);
  return { resizing, hidden };
}

export function BackgroundLayer() {
  const kind = usePreferencesStore((s) => s.backgroundKind);
  const imageId = usePreferencesStore((s) => s.backgroundImageId);
  const opacity = usePreferencesStore((s) => s.backgroundOpacity);
  const blur = usePreferencesStore((s) => s.backgroundBlur);
  const active = backgroundImageActive(kind, imageId);
  const [image, setImage] = useState<{ url: string; animated: boolean } | null>(null);
  const [decoded, setDecoded] = useState(false);
  const { resizing, hidden } = useWindowBusy();
  const urlRef = useRef<string | null>(null);

  useEffect(() => {
    let live = true;
    setDecoded(false);
    const release = () => {
      if (urlRef.current) URL.revokeObjectURL(urlRef.current);
      urlRef.current = null;
    };
    if (!active || !imageId) {
      release();
      setImage(null);
      return;
    }
    readBackgroundImage(imageId)
      .catch((error: unknown) => {
        console.error("[torvanel] reading the background image failed:", error);
        return null;
      })
      .then((blob) => {
        if (!live) return;
        release();
        if (!blob) return setImage(null);
        urlRef.current = URL.createObjectURL(blob);
        setImage({ url: urlRef.current, animated: ANIMATED_TYPES.has(blob.type) });
      });
    return () => {
      live = false;
    };
  }, [active, imageId]);
  useEffect(
    () => () => {
      if (urlRef.current) URL.revokeObjectURL(urlRef.current);
    },
    [],
  );

  if (!active || !image) return null;
  const paused = image.animated && (resizing || hidden);
  return (
    <div
      className="torvanel-bg-surface"
      aria-hidden
      style={{
        position: "fixed",
        inset: 0,
        zIndex: 2147483646,
        pointerEvents: "none",
        backgroundImage: paused ? "none" : `url("${image.url}")`,
        backgroundPosition: "center",
        backgroundSize: "cover",
        backgroundRepeat: "no-repeat",
        opacity: decoded ? opacity * 0.5 : 0,
        transition: "opacity 200ms ease",
        filter: !image.animated && !resizing && blur > 0 ? `blur(${blur}px)` : undefined,
      }}
    >
      <img src={image.url} alt="" style={{ display: "none" }} onLoad={() => requestAnimationFrame(() => setDecoded(true))} onError={() => setDecoded(false)} />
    </div>
  );
}
