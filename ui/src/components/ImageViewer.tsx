import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import "./gallery.css";
import { boxStyle } from "../lib/faceLabels";
import { convertFileSrc } from "../lib/fileSrc";
import type { Image } from "../lib/media";
import { PeoplePanel } from "./PeoplePanel";
import { usePeopleLabels } from "./usePeopleLabels";
import { clickOrigin, isTextEntry, useSideLayout, useWindowKeys } from "./useSideLayout";
import { useViewerList, type ViewerDeletion } from "./useViewerList";
import { ViewerFrame } from "./ViewerFrame";
import { CornerButton, InfoBox, PersonIcon } from "./ViewerParts";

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

const DELETION: ViewerDeletion<Image> = {
  question: "Are you sure you want to delete this image?",
  title: "Delete Image",
  command: "delete_image",
  args: (image) => ({ imageId: image.id }),
};

const VIEWER_KEYS = new Set(["Escape", "ArrowRight", "ArrowLeft", "ArrowUp", "ArrowDown", " ", "Delete", "i", "I"]);

// The full-window viewer of one image of a page's list: the original file,
// wrap-around navigation, two-fold zoom at the clicked point, the information
// box and the face boxes with their labelling panel.
export function ImageViewer(props: ImageViewerProps) {
  const { isOpen, onClose } = props;
  const shown = useViewerList({
    items: props.images,
    currentIndex: props.currentIndex,
    setCurrentIndex: props.setCurrentIndex,
    isOpen,
    onClose,
    refresh: props.refreshImages,
    deletion: DELETION,
  });
  const { item: image, open, step, deleteShown } = shown;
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
    setZoomed(false);
    setInfoOpen(false);
  }, [image?.id, isOpen]);

  useEffect(() => {
    if (!isOpen) setPanelOpen(false);
  }, [isOpen]);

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
    <ViewerFrame
      label="Image viewer"
      noun="image"
      position={shown.position}
      count={shown.count}
      side={side}
      controls={!zoomed}
      boxRef={boxRef}
      onStep={step}
      onClose={onClose}
      onInfo={() => setInfoOpen((v) => !v)}
      corner={
        <CornerButton top={112} label="Toggle person bounding boxes" active={panelOpen} onClick={togglePanel}>
          <PersonIcon />
        </CornerButton>
      }
      overlays={
        !zoomed && (
          <>
            {infoOpen && <InfoBox item={image} onClose={() => setInfoOpen(false)} />}
            {panelOpen && (
              <PeoplePanel
                key={image.id}
                labels={labels}
                canLabel={folder !== null}
                onClose={() => setPanelOpen(false)}
              />
            )}
          </>
        )
      }
    >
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
    </ViewerFrame>
  );
}
