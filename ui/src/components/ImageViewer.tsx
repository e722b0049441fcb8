import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import "./gallery.css";
import { boxStyle } from "../lib/faceLabels";
import { confirmNative } from "../lib/dialog";
import { convertFileSrc } from "../lib/fileSrc";
import { invokeCommand } from "../lib/invoke";
import type { Image } from "../lib/media";
import { PeoplePanel } from "./PeoplePanel";
import { usePeopleLabels } from "./usePeopleLabels";
import { clampIndex, clickOrigin, isTextEntry, useSideLayout, useWindowKeys, wrapIndex } from "./useSideLayout";
import {
  CloseButton,
  CornerButton,
  Counter,
  InfoBox,
  InfoButton,
  NavButton,
  PersonIcon,
} from "./ViewerParts";

export interface ImageViewerProps {
  images: readonly Image[];
  currentIndex: number;
  setCurrentIndex: (index: number) => void;
  isOpen: boolean;
  onClose: () => void;
  showContextMenu: (event: MouseEvent, image: Image) => void;
  markSelected: (image: Image) => void;
  refreshImages: (image: Image) => void;
  folderId?: number | null;
  onPrevGroup?: () => void;
  onNextGroup?: () => void;
  hasPrevGroup?: boolean;
  hasNextGroup?: boolean;
}

const VIEWER_KEYS = new Set(["Escape", "ArrowRight", "ArrowLeft", "ArrowUp", "ArrowDown", " ", "Delete", "i", "I"]);

// The full-window viewer of one image of a page's list: the original file,
// wrap-around navigation, two-fold zoom at the clicked point, the information
// box and the face boxes with their labelling panel.
export function ImageViewer(props: ImageViewerProps) {
  const { images, currentIndex, setCurrentIndex, isOpen, onClose } = props;
  const count = images.length;
  const position = clampIndex(currentIndex, count);
  const image = count > 0 ? images[position] : null;
  const open = isOpen && image !== null;
  const folder =
    typeof props.folderId === "number" ? props.folderId : typeof image?.folder_id === "number" ? image.folder_id : null;

  const [zoomed, setZoomed] = useState(false);
  const [origin, setOrigin] = useState({ x: 50, y: 50 });
  const [infoOpen, setInfoOpen] = useState(false);
  const [panelOpen, setPanelOpen] = useState(false);
  const labels = usePeopleLabels(image, open, folder);

  const pictureRef = useRef<HTMLImageElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const { side, decide } = useSideLayout(open, image?.id, pictureRef, boxRef);

  useEffect(() => {
    if (isOpen && count > 0 && currentIndex !== position) setCurrentIndex(position);
  }, [isOpen, count, currentIndex, position, setCurrentIndex]);

  useEffect(() => {
    setZoomed(false);
    setInfoOpen(false);
  }, [image?.id, isOpen]);

  useEffect(() => {
    if (!isOpen) setPanelOpen(false);
  }, [isOpen]);

  const step = useCallback(
    (delta: number) => {
      if (count > 0) setCurrentIndex(wrapIndex(position + delta, count));
    },
    [count, position, setCurrentIndex],
  );

  const deleteShown = useCallback(async () => {
    if (!image) return;
    if (!(await confirmNative("Are you sure you want to delete this image?", "Delete Image").catch(() => false)))
      return;
    try {
      await invokeCommand("delete_image", { imageId: image.id });
    } catch {
      return;
    }
    const wasLast = position === count - 1;
    props.refreshImages(image);
    if (wasLast) onClose();
  }, [image, position, count, props, onClose]);

  const onKey = useCallback(
    (event: KeyboardEvent) => {
      if (!VIEWER_KEYS.has(event.key)) return;
      if (event.key !== "Escape" && isTextEntry(event.target)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      switch (event.key) {
        case "Escape":
          onClose();
          break;
        case "ArrowRight":
          step(1);
          break;
        case "ArrowLeft":
          step(-1);
          break;
        case "ArrowUp":
          if (props.onPrevGroup && props.hasPrevGroup) props.onPrevGroup();
          break;
        case "ArrowDown":
          if (props.onNextGroup && props.hasNextGroup) props.onNextGroup();
          break;
        case " ":
          if (image) props.markSelected(image);
          break;
        case "Delete":
          void deleteShown();
          break;
        default:
          setInfoOpen((v) => !v);
      }
    },
    [onClose, step, props, image, deleteShown],
  );
  useWindowKeys(open, onKey);

  if (!open || !image) return null;
  const several = count > 1;

  const togglePanel = () => {
    if (!panelOpen) {
      setInfoOpen(false);
      void labels.openPanel();
    }
    setPanelOpen(!panelOpen);
  };
  const zoomAt = (event: MouseEvent<HTMLImageElement>) => {
    event.stopPropagation();
    const point = clickOrigin(event);
    if (point) setOrigin(point);
    setZoomed((z) => !z);
  };
  const transform = {
    transform: `scale(${zoomed ? 2 : 1})`,
    transformOrigin: `${origin.x}% ${origin.y}%`,
  };

  return (
    <div className="viewer-backdrop" onClick={onClose} role="dialog" aria-label="Image viewer">
      <div className="viewer-row">
        {several && side && !zoomed && (
          <NavButton direction="left" label="Previous image" side onClick={() => step(-1)} />
        )}
        <div className="viewer-box" ref={boxRef}>
          <div className="viewer-picture-frame" style={transform}>
            <img
              ref={pictureRef}
              className="viewer-picture"
              src={convertFileSrc(image.path)}
              alt={image.path}
              style={{ cursor: zoomed ? "zoom-out" : "zoom-in" }}
              onClick={zoomAt}
              onLoad={decide}
              onContextMenu={(e) => props.showContextMenu(e, image)}
            />
            {panelOpen && labels.boxes.length > 0 && (
              <div className="face-overlay">
                {labels.boxes.map((box, index) => (
                  <div
                    key={box.id}
                    className={`face-box ${(labels.pending.get(box.id) ?? null) !== null ? "face-box-known" : "face-box-unknown"}`}
                    style={boxStyle(box)}
                  >
                    <span className="face-box-tag">{index + 1}</span>
                  </div>
                ))}
              </div>
            )}
          </div>
          {several && !side && !zoomed && (
            <>
              <NavButton direction="left" label="Previous image" side={false} onClick={() => step(-1)} />
              <NavButton direction="right" label="Next image" side={false} onClick={() => step(1)} />
            </>
          )}
          {!zoomed && (
            <>
              <CloseButton onClick={onClose} />
              <InfoButton onClick={() => setInfoOpen((v) => !v)} />
              <CornerButton top={112} label="Toggle person bounding boxes" active={panelOpen} onClick={togglePanel}>
                <PersonIcon />
              </CornerButton>
            </>
          )}
        </div>
        {several && side && !zoomed && (
          <NavButton direction="right" label="Next image" side onClick={() => step(1)} />
        )}
      </div>
      {several && !zoomed && <Counter position={position} count={count} />}
      {infoOpen && !zoomed && <InfoBox item={image} onClose={() => setInfoOpen(false)} />}
      {panelOpen && !zoomed && (
        <PeoplePanel key={image.id} labels={labels} canLabel={folder !== null} onClose={() => setPanelOpen(false)} />
      )}
    </div>
  );
}
