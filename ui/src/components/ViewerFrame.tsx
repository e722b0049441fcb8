import type { ReactNode, RefObject } from "react";
import { CloseButton, Counter, InfoButton, NavButton } from "./ViewerParts";

// The full-window frame of the image and the video viewer around the shown
// medium: the backdrop (a click on it closes), previous/next beside the
// medium or over its edges, the close and information buttons, the
// position counter. Without `controls` (a zoomed picture) only the medium
// shows.
export function ViewerFrame(props: {
  label: string;
  noun: string;
  position: number;
  count: number;
  side: boolean;
  controls: boolean;
  boxRef: RefObject<HTMLDivElement | null>;
  onStep: (delta: number) => void;
  onClose: () => void;
  onInfo: () => void;
  corner?: ReactNode;
  children: ReactNode;
  overlays?: ReactNode;
}) {
  const { noun, side, onStep } = props;
  const several = props.count > 1 && props.controls;
  const previous = `Previous ${noun}`;
  const next = `Next ${noun}`;
  return (
    <div className="viewer-backdrop" onClick={props.onClose} role="dialog" aria-label={props.label}>
      <div className="viewer-row">
        {several && side && <NavButton direction="left" label={previous} side onClick={() => onStep(-1)} />}
        <div className="viewer-box" ref={props.boxRef}>
          {props.children}
          {several && !side && (
            <>
              <NavButton direction="left" label={previous} side={false} onClick={() => onStep(-1)} />
              <NavButton direction="right" label={next} side={false} onClick={() => onStep(1)} />
            </>
          )}
          {props.controls && (
            <>
              <CloseButton onClick={props.onClose} />
              <InfoButton onClick={props.onInfo} />
              {props.corner}
            </>
          )}
        </div>
        {several && side && <NavButton direction="right" label={next} side onClick={() => onStep(1)} />}
      </div>
      {several && <Counter position={props.position} count={props.count} />}
      {props.overlays}
    </div>
  );
}
