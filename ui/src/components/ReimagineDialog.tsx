import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import "./gallery.css";
import { confirmNative } from "../lib/dialog";
import { convertFileSrc } from "../lib/fileSrc";
import { invokeCommand } from "../lib/invoke";
import type { Image, Reimagine } from "../lib/media";
import { openNativeMenu } from "../lib/menu";
import { clampIndex, clickOrigin, useSideLayout, useWindowKeys, wrapIndex } from "./useSideLayout";
import { NavButton } from "./ViewerParts";
import { CloseIcon } from "./icons";

export const ASPECT_RATIOS = ["1:1", "9:16", "16:9", "3:4", "4:3", "3:2", "2:3", "5:4", "4:5", "21:9"];
export const REIMAGINE_FAILED =
  "Failed to reimagine. Please change the prompt and try again. If the problem persists, please contact support.";

export interface ReimagineDialogProps {
  image: Image | null;
  sourceReimagines: readonly Reimagine[] | null;
  startIndex: number;
  isOpen: boolean;
  onClose: () => void;
}

// One library image and its re-imagined versions: step through them, zoom,
// copy, and ask the service for a further version of the shown picture.
export function ReimagineDialog(props: ReimagineDialogProps) {
  const { image, sourceReimagines, startIndex, isOpen, onClose } = props;
  const [versions, setVersions] = useState<Reimagine[]>(() => [...(sourceReimagines ?? [])]);
  const [index, setIndex] = useState(startIndex);
  const [zoomed, setZoomed] = useState(false);
  const [origin, setOrigin] = useState({ x: 50, y: 50 });
  const [prompt, setPrompt] = useState("");
  const [improve, setImprove] = useState(true);
  const [aspectRatio, setAspectRatio] = useState("");
  const [busy, setBusy] = useState(false);
  const [errorText, setErrorText] = useState<string | null>(null);
  const busyRef = useRef(false);
  // Changes whenever the dialog closes or is given other data: an answer that
  // arrives after that belongs to an opening that is gone.
  const session = useRef(0);

  useEffect(() => {
    session.current += 1;
    setVersions([...(sourceReimagines ?? [])]);
    setIndex(startIndex);
    setZoomed(false);
    setPrompt("");
    setErrorText(null);
    busyRef.current = false;
    setBusy(false);
  }, [image?.id, sourceReimagines, startIndex]);

  useEffect(() => {
    if (isOpen) setIndex(startIndex);
  }, [isOpen, startIndex]);

  const count = 1 + versions.length;
  const shown = clampIndex(index, count);
  useEffect(() => setZoomed(false), [shown, isOpen]);
  useEffect(() => {
    if (isOpen && index !== shown) setIndex(shown);
  }, [isOpen, index, shown]);

  const version = shown > 0 ? versions[shown - 1] : null;
  const shownPath = version ? version.image_path || image?.path || "" : image?.path || "";
  const caption = version?.prompt ? version.prompt : "<Original image>";

  const pictureRef = useRef<HTMLImageElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const { side, decide } = useSideLayout(isOpen, shown, pictureRef, boxRef);

  const step = useCallback((delta: number) => setIndex((i) => wrapIndex(clampIndex(i, count) + delta, count)), [count]);

  const close = useCallback(async () => {
    if (busyRef.current) {
      const yes = await confirmNative(
        "Are you sure you want to close the window? This will cancel the current reimagine.",
        "Close Reimagine",
      ).catch(() => false);
      if (!yes) return;
    }
    session.current += 1;
    busyRef.current = false;
    setBusy(false);
    setPrompt("");
    setZoomed(false);
    onClose();
  }, [onClose]);

  const run = useCallback(async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setErrorText(null);
    const mine = session.current;
    const sent = prompt;
    try {
      const path = await invokeCommand<string>("reimagine", {
        prompt: sent,
        inputImagePath: shownPath,
        imageId: image?.id ?? 0,
        rewrite: improve,
        reimagineAspectRatio: aspectRatio === "" ? null : aspectRatio,
      });
      if (session.current !== mine) return;
      setVersions((old) => {
        const next = [...old, { id: 0, image_id: image?.id ?? 0, prompt: sent, image_path: path }];
        setIndex(next.length);
        return next;
      });
      setPrompt("");
    } catch (error) {
      if (session.current !== mine) return;
      console.error(error);
      setErrorText(REIMAGINE_FAILED);
    } finally {
      if (session.current === mine) {
        busyRef.current = false;
        setBusy(false);
      }
    }
  }, [prompt, shownPath, image, improve, aspectRatio]);

  const onKey = useCallback(
    (event: KeyboardEvent) => {
      const inPrompt = event.target instanceof HTMLElement && event.target.id === "reimagine-prompt";
      let handled = true;
      if (event.key === "Escape") void close();
      else if (event.key === "ArrowRight" && count > 1 && !inPrompt) step(1);
      else if (event.key === "ArrowLeft" && count > 1 && !inPrompt) step(-1);
      else if (event.key === "Enter" && inPrompt) void run();
      else handled = false;
      if (handled) {
        event.preventDefault();
        event.stopImmediatePropagation();
      }
    },
    [close, count, step, run],
  );
  useWindowKeys(isOpen, onKey);

  if (!isOpen) return null;
  const several = count > 1;

  const zoomAt = (event: MouseEvent<HTMLImageElement>) => {
    event.stopPropagation();
    const point = clickOrigin(event);
    if (point) setOrigin(point);
    setZoomed((z) => !z);
  };
  const copyMenu = (event: MouseEvent) => {
    void openNativeMenu(event, [
      {
        text: "Copy to clipboard",
        action: () => {
          if (shownPath) void invokeCommand("copy_image_to_clipboard", { imagePath: shownPath }).catch(() => {});
        },
      },
    ]).catch(() => {});
  };

  return (
    <div className="reimagine-backdrop" onClick={() => void close()} role="dialog" aria-label="Reimagine">
      <div className="viewer-row" onClick={(e) => e.stopPropagation()}>
        {several && side && !zoomed && (
          <NavButton direction="left" label="Previous image" side onClick={() => step(-1)} />
        )}
        <div className="reimagine-box" ref={boxRef}>
          {!zoomed && (
            <button type="button" className="reimagine-close" aria-label="Close" onClick={() => void close()}>
              <CloseIcon />
            </button>
          )}
          <div className="reimagine-picture-frame">
            {several && !side && !zoomed && (
              <>
                <NavButton direction="left" label="Previous image" side={false} onClick={() => step(-1)} />
                <NavButton direction="right" label="Next image" side={false} onClick={() => step(1)} />
              </>
            )}
            <img
              ref={pictureRef}
              className="reimagine-picture"
              src={shownPath ? convertFileSrc(shownPath) : undefined}
              alt={shownPath}
              style={{
                transform: `scale(${zoomed ? 2 : 1})`,
                transformOrigin: `${origin.x}% ${origin.y}%`,
                cursor: zoomed ? "zoom-out" : "zoom-in",
              }}
              onClick={zoomAt}
              onLoad={decide}
              onContextMenu={copyMenu}
            />
          </div>
          {errorText && <p className="reimagine-error">{errorText}</p>}
          {!zoomed && (
            <div className="reimagine-panel">
              <div className="reimagine-caption">{caption}</div>
              <div className="reimagine-controls">
                <input
                  id="reimagine-prompt"
                  type="text"
                  className="reimagine-prompt"
                  placeholder="Describe how to reimagine this image..."
                  value={prompt}
                  onChange={(e) => setPrompt(e.target.value)}
                />
                <select
                  className="reimagine-ratio"
                  aria-label="Aspect ratio"
                  value={aspectRatio}
                  onChange={(e) => setAspectRatio(e.target.value)}
                >
                  <option value="">Aspect ratio</option>
                  {ASPECT_RATIOS.map((ratio) => (
                    <option key={ratio} value={ratio}>
                      {ratio}
                    </option>
                  ))}
                </select>
                <label className="reimagine-improve">
                  <input type="checkbox" checked={improve} onChange={(e) => setImprove(e.target.checked)} />
                  Improve
                  <span className="tooltip tooltip-above" role="tooltip">
                    Change the prompt to better match the editing model format
                  </span>
                </label>
              </div>
              <button
                type="button"
                className={busy ? "reimagine-run reimagine-run-busy" : "reimagine-run"}
                disabled={busy}
                onClick={() => void run()}
              >
                {busy && <span className="spinner" aria-hidden="true" />}
                Reimagine
              </button>
            </div>
          )}
        </div>
        {several && side && !zoomed && (
          <NavButton direction="right" label="Next image" side onClick={() => step(1)} />
        )}
      </div>
    </div>
  );
}
