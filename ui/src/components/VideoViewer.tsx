import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { confirmNative } from "../lib/dialog";
import { convertVideoSrc } from "../lib/fileSrc";
import { invokeCommand } from "../lib/invoke";
import type { Video } from "../lib/media";
import { clampIndex, useSideLayout, useWindowKeys, wrapIndex } from "./useSideLayout";
import { CloseButton, Counter, InfoBox, InfoButton, NavButton } from "./ViewerParts";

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

// The full-window player of one video of a page's list. Videos load from
// file:// URLs: WebKitGTK cannot play media from the picture scheme.
export function VideoViewer(props: VideoViewerProps) {
  const { videos, currentIndex, setCurrentIndex, isOpen, onClose } = props;
  const count = videos.length;
  const position = clampIndex(currentIndex, count);
  const video = count > 0 ? videos[position] : null;
  const open = isOpen && video !== null;
  const [infoOpen, setInfoOpen] = useState(false);
  const mediaRef = useRef<HTMLVideoElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const { side, decide } = useSideLayout(open, video?.id, mediaRef, boxRef);

  useEffect(() => {
    if (isOpen && count > 0 && currentIndex !== position) setCurrentIndex(position);
  }, [isOpen, count, currentIndex, position, setCurrentIndex]);

  useEffect(() => setInfoOpen(false), [video?.id, isOpen]);

  const step = useCallback(
    (delta: number) => {
      if (count > 0) setCurrentIndex(wrapIndex(position + delta, count));
    },
    [count, position, setCurrentIndex],
  );

  const deleteShown = useCallback(async () => {
    if (!video) return;
    if (!(await confirmNative("Are you sure you want to delete this video?", "Delete Video").catch(() => false)))
      return;
    try {
      await invokeCommand("delete_video", { videoId: video.id });
    } catch {
      return;
    }
    const wasLast = position === count - 1;
    props.refreshVideos(video);
    if (wasLast) onClose();
  }, [video, position, count, props, onClose]);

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
  const several = count > 1;

  return (
    <div className="viewer-backdrop" onClick={onClose} role="dialog" aria-label="Video viewer">
      <div className="viewer-row">
        {several && side && <NavButton direction="left" label="Previous video" side onClick={() => step(-1)} />}
        <div className="viewer-box" ref={boxRef}>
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
          {several && !side && (
            <>
              <NavButton direction="left" label="Previous video" side={false} onClick={() => step(-1)} />
              <NavButton direction="right" label="Next video" side={false} onClick={() => step(1)} />
            </>
          )}
          <CloseButton onClick={onClose} />
          <InfoButton onClick={() => setInfoOpen((v) => !v)} />
        </div>
        {several && side && <NavButton direction="right" label="Next video" side onClick={() => step(1)} />}
      </div>
      {several && <Counter position={position} count={count} />}
      {infoOpen && <InfoBox item={video} onClose={() => setInfoOpen(false)} />}
    </div>
  );
}
