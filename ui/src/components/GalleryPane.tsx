import type { ReactNode, RefObject } from "react";
import type { GallerySize } from "../lib/gridLayout";
import { TileSizeSlider } from "./TileSizeSlider";

// The main part of a page with one gallery grid: a bar with the tile-size
// slider over the scroll area the grid fills.
export function GalleryPane(props: {
  barClass: string;
  size: GallerySize | null;
  setSize: (size: GallerySize) => void;
  scrollRef: RefObject<HTMLDivElement | null>;
  loading?: boolean;
  children: ReactNode;
}) {
  return (
    <div className="gallery-main">
      <div className={`gallery-tabs ${props.barClass}`}>
        <TileSizeSlider size={props.size} setSize={props.setSize} />
      </div>
      <div className="gallery-scroll" ref={props.scrollRef} data-loading={props.loading}>
        {props.children}
      </div>
    </div>
  );
}
