import type { ReactNode } from "react";
import { localDateTimeText } from "../lib/dates";
import type { MediaItem } from "../lib/media";
import { CloseIcon, InfoIcon } from "./icons";

export function ChevronIcon({ direction }: { direction: "left" | "right" }) {
  return (
    <svg viewBox="0 0 24 24" width="24" height="24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <path d={direction === "left" ? "m15 18-6-6 6-6" : "m9 18 6-6-6-6"} strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

export function PersonIcon() {
  return (
    <svg viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <circle cx="12" cy="8" r="4" />
      <path d="M4 21c0-4 4-6 8-6s8 2 8 6" strokeLinecap="round" />
    </svg>
  );
}

// Previous/next buttons: beside the media in side layout, else over its edges.
export function NavButton(props: {
  direction: "left" | "right";
  label: string;
  side: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      className={`viewer-nav ${props.side ? "viewer-nav-side" : `viewer-nav-over viewer-nav-${props.direction}`}`}
      aria-label={props.label}
      onClick={(e) => {
        e.stopPropagation();
        props.onClick();
      }}
    >
      <ChevronIcon direction={props.direction} />
    </button>
  );
}

export function CornerButton(props: {
  top: number;
  label: string;
  active?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className={`viewer-corner${props.active ? " viewer-corner-active" : ""}`}
      style={{ top: props.top }}
      aria-label={props.label}
      title={props.label}
      onClick={(e) => {
        e.stopPropagation();
        props.onClick();
      }}
    >
      {props.children}
    </button>
  );
}

export function CloseButton({ onClick }: { onClick: () => void }) {
  return (
    <CornerButton top={16} label="Close" onClick={onClick}>
      <CloseIcon />
    </CornerButton>
  );
}

export function InfoButton({ onClick }: { onClick: () => void }) {
  return (
    <CornerButton top={64} label="Information" onClick={onClick}>
      <InfoIcon />
    </CornerButton>
  );
}

export function InfoBox({ item, onClose }: { item: MediaItem; onClose: () => void }) {
  return (
    <div className="viewer-info" onClick={(e) => e.stopPropagation()}>
      <button type="button" className="viewer-info-close" aria-label="Close information" onClick={onClose}>
        <CloseIcon />
      </button>
      <p>
        <strong>Path:</strong> {item.path}
      </p>
      <p>
        <strong>Created:</strong> {localDateTimeText(item.created_at)}
      </p>
      <p>
        <strong>Modified:</strong> {localDateTimeText(item.modified_at)}
      </p>
    </div>
  );
}

export function Counter({ position, count }: { position: number; count: number }) {
  return (
    <div className="viewer-counter">
      {position + 1} / {count}
    </div>
  );
}
