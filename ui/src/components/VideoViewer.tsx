import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { convertVideoSrc } from "../lib/fileSrc";
import type { Video } from "../lib/media";
import { useSideLayout, useWindowKeys } from "./useSideLayout";
import { useViewerList, type ViewerDeletion } from "./useViewerList";
import { ViewerFrame } from "./ViewerFrame";
import { InfoBox } from "./ViewerParts";

export interface VideoViewerProps {
  videos: readonly Video[];
  currentIndex: number;
  setCurrentIndex: (index: number) => void;
  isOpen: boolean;
  onClose: () => void;
  showContextMenu: (event: MouseEvent, video: Video) => void;
  markSelected: (video: Video) => void;
  refreshVideos: (video: Video) => void;
}

const DELETION: ViewerDeletion<Video> = {
  question: "Are you sure you want to delete this video?",
  title: "Delete Video",
  command: "delete_video",
  args: (video) => ({ videoId: video.id }),
};

// The full-window player of one video of a page's list. Videos load from
// file:// URLs: WebKitGTK cannot play media from the picture scheme.
export function VideoViewer(props: VideoViewerProps) {
  const { onClose } = props;
  const shown = useViewerList({
    items: props.videos,
    currentIndex: props.currentIndex,
    setCurrentIndex: props.setCurrentIndex,
    isOpen: props.isOpen,
    onClose,
    refresh: props.refreshVideos,
    deletion: DELETION,
  });
  const { item: video, open, step, deleteShown } = shown;
  const [infoOpen, setInfoOpen] = useState(false);
  const mediaRef = useRef<HTMLVideoElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const { side, decide } = useSideLayout(open, video?.id, mediaRef, boxRef);

  useEffect(() => setInfoOpen(false), [video?.id, props.isOpen]);

  // Every key stops here, whatever has the focus, so the player's own key
  // bindings never act behind the viewer's.
  const onKey = useCallback(
    (event: KeyboardEvent) => {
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
        case " ":
          if (video) props.markSelected(video);
          break;
        case "Delete":
          void deleteShown();
          break;
        case "i":
        case "I":
          setInfoOpen((v) => !v);
          break;
      }
    },
    [onClose, step, video, props, deleteShown],
  );
  useWindowKeys(open, onKey);

  if (!open || !video) return null;

  return (
    <ViewerFrame
      label="Video viewer"
      noun="video"
      position={shown.position}
      count={shown.count}
      side={side}
      controls
      boxRef={boxRef}
      onStep={step}
      onClose={onClose}
      onInfo={() => setInfoOpen((v) => !v)}
      overlays={infoOpen && <InfoBox item={video} onClose={() => setInfoOpen(false)} />}
    >
      <video
        key={video.id}
        ref={mediaRef}
        className="viewer-video"
        src={convertVideoSrc(video.path)}
        controls
        onClick={(e) => e.stopPropagation()}
        onLoadedMetadata={decide}
        onContextMenu={(e) => props.showContextMenu(e, video)}
      />
    </ViewerFrame>
  );
}
