import { useEffect, useState } from "react";
import { GALLERY_SIZES, isGallerySize, type GallerySize } from "../lib/gridLayout";
import { invokeCommand } from "../lib/invoke";

// The tile size a gallery page starts with: the saved `gallery_size`, or
// "md" when the setting cannot be read; null until known.
export function useGallerySize() {
  const [size, setSize] = useState<GallerySize | null>(null);
  useEffect(() => {
    invokeCommand<{ gallery_size?: string }>("get_app_settings")
      .then((settings) => setSize(isGallerySize(settings?.gallery_size) ? settings.gallery_size : "md"))
      .catch(() => setSize("md"));
  }, []);
  return [size, setSize] as const;
}

// The range input between a small-tiles and a large-tiles icon; it changes
// the tile size of its page only and saves nothing.
export function TileSizeSlider({ size, setSize }: { size: GallerySize | null; setSize: (size: GallerySize) => void }) {
  return (
    <div className="gallery-size">
      <SquaresIcon small />
      <input
        type="range"
        min={0}
        max={3}
        step={1}
        aria-label="Tile size"
        value={GALLERY_SIZES.indexOf(size ?? "md")}
        onChange={(e) => setSize(GALLERY_SIZES[Number(e.target.value)] ?? "md")}
      />
      <SquaresIcon />
    </div>
  );
}

function SquaresIcon({ small = false }: { small?: boolean }) {
  const s = small ? 14 : 20;
  return (
    <svg viewBox="0 0 24 24" width={s} height={s} fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <rect x="3" y="3" width="7" height="7" />
      <rect x="14" y="3" width="7" height="7" />
      <rect x="3" y="14" width="7" height="7" />
      <rect x="14" y="14" width="7" height="7" />
    </svg>
  );
}
